#include "kr_core/files.hpp"

#include "kr_core/hex_text.hpp"

namespace kr_core::files {

std::string OfferId::to_hex() const {
  std::string out;
  out.reserve(kSize * 2);
  hex_text::append(out, bytes_);
  return out;
}

std::optional<OfferId> OfferId::from_hex(std::string_view text) {
  Bytes bytes{};
  if (!hex_text::read(text, bytes)) return std::nullopt;
  return OfferId(bytes);
}

}  // namespace kr_core::files
