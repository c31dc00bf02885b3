#include "kr_store/read_text.hpp"

#include <array>
#include <cerrno>
#include <cstddef>

#include "kr_sys/files.hpp"

namespace kr_store {

bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;  // overlong
      if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;  // overlong
      if (b0 == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
      return false;
    }
    if (n - i < len) return false;
    auto b1 = static_cast<unsigned char>(text[i + 1]);
    if (b1 < lo || b1 > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      auto b = static_cast<unsigned char>(text[i + k]);
      if (b < 0x80 || b > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

kr_core::Result<std::optional<std::string>, StoreError> read_text(
    const std::filesystem::path& file) {
  namespace files = kr_sys::files;
  files::File f;
  if (auto ec = files::open_read(file, f)) {
    if (ec == std::errc::no_such_file_or_directory) return std::optional<std::string>();
    return kr_core::Err{StoreError::io(file, IoError::os(ec))};
  }
  std::string text;
  std::array<std::byte, 16384> buf;
  for (;;) {
    std::size_t got = 0;
    if (auto ec = files::read_some(f, buf, got)) {
      return kr_core::Err{StoreError::io(file, IoError::os(ec))};
    }
    if (got == 0) break;
    text.append(reinterpret_cast<const char*>(buf.data()), got);
  }
  if (!is_utf8(text)) return kr_core::Err{StoreError::io(file, IoError::other(kNotUtf8))};
  return std::optional<std::string>(std::move(text));
}

}  // namespace kr_store
