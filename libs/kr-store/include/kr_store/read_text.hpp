#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kr_core/result.hpp"
#include "kr_store/store_error.hpp"

namespace kr_store {

inline constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view text);

// The whole file as UTF-8 text; none when the file does not exist. Any other failure, text that
// is not UTF-8 included, is `Io` naming the file.
kr_core::Result<std::optional<std::string>, StoreError> read_text(
    const std::filesystem::path& file);

}  // namespace kr_store
