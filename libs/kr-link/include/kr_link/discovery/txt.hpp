#pragma once

// DNS-SD TXT properties (RFC 6763 section 6): "key=value" strings, keys compared without regard
// to ASCII case, the first occurrence of a key counting.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kr_core/result.hpp"

namespace kr_link::discovery {

struct TxtProperty {
  std::string key;
  std::optional<std::string> value;  // nothing: the key stands alone, without "="
  bool operator==(const TxtProperty&) const = default;
};

// The properties of a TXT record's strings; strings without a key are skipped, and a key seen
// before is not taken again.
std::vector<TxtProperty> parse_txt(const std::vector<std::string>& strings);

// The value of `key` (ASCII case-insensitive): nothing when absent; the empty text when the key
// has no value or its value is not UTF-8.
std::optional<std::string> txt_value(const std::vector<TxtProperty>& properties,
                                     std::string_view key);

// One property as a TXT string, or why the record rules refuse it: a key must be printable
// ASCII without "=", and the whole string must fit 255 bytes.
kr_core::Result<std::string, std::string> txt_string(std::string_view key, std::string_view value);

bool is_utf8(std::string_view text);

}  // namespace kr_link::discovery
