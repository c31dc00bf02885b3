#include "kr_link/quic/alpn.hpp"

#include <algorithm>

namespace kr_link::quic {

std::string_view alpn_text(AlpnKind kind) {
  switch (kind) {
    case AlpnKind::Link:
      return kAlpnLink;
    case AlpnKind::Pair:
      return kAlpnPair;
    case AlpnKind::Files:
      return kAlpnFiles;
  }
  return kAlpnLink;
}

std::optional<AlpnKind> alpn_kind(std::span<const std::uint8_t> id) {
  for (auto k : {AlpnKind::Link, AlpnKind::Pair, AlpnKind::Files}) {
    auto t = alpn_text(k);
    if (id.size() == t.size() && std::equal(t.begin(), t.end(), id.begin())) return k;
  }
  return std::nullopt;
}

}  // namespace kr_link::quic
