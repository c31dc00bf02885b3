#pragma once

#include "kr_core/msg/wire_error.hpp"
#include "kr_core/proto/wire.hpp"
#include "kr_core/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>

// The rules for texts that cross the link: what arrives is at most 200 bytes, with control,
// format and separator characters turned into spaces; what is sent is cut to 200 bytes.
namespace kr_core::msg {

inline constexpr std::size_t kTextLimit = 200;

// Whether a character is one that received texts turn into a space (categories Cc and Cf, and
// U+2028 and U+2029).
bool is_control_or_format(char32_t c);

// The received text to use, or BadField with `context` when it is longer than the limit. `text`
// must be valid UTF-8 (the decoder checks every text field).
Result<std::string, WireError> check_text(std::string text, std::string_view context);

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view cut_text(std::string_view text, std::size_t limit = kTextLimit);

// Takes every byte from `cursor` to its end as a received text; `cursor` is left empty.
Result<std::string, WireError> read_detail(proto::Bytes& cursor, std::string_view context);

}  // namespace kr_core::msg
