#include "kr_core/clip_digest.hpp"

#include "kr_core/siphash.hpp"

namespace kr_core {

std::uint64_t text_digest(std::string_view text) {
  SipHash13 h;
  h.write(text);
  h.write_byte(0xFF);
  return h.finish();
}

std::uint64_t image_digest(const std::optional<std::string>& text,
                           std::span<const std::uint8_t> png) {
  SipHash13 h;
  h.write_u64_le(text ? 1 : 0);
  if (text) {
    h.write(*text);
    h.write_byte(0xFF);
  }
  h.write_u64_le(png.size());
  h.write(png);
  return h.finish();
}

std::uint64_t files_digest(const std::vector<std::string>& paths) {
  SipHash13 h;
  h.write_u64_le(paths.size());
  // 0xFF never occurs in UTF-8, so it keeps ["ab", "c"] apart from ["a", "bc"].
  for (const auto& p : paths) {
    h.write(p);
    h.write_byte(0xFF);
  }
  return h.finish();
}

}  // namespace kr_core
