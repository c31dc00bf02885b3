#include "kr_link/discovery/on_link.hpp"

#include <algorithm>

#include "kr_link/ip_range.hpp"
#include "kr_link/quic/address.hpp"

namespace kr_link::discovery {

bool is_on_link(const asio::ip::address& source, const std::vector<LinkPrefix>& prefixes) {
  const auto src = quic::unmapped(source);
  if (src.is_v4()) {
    const auto b = src.to_v4().to_bytes();
    if (b[0] == 169 && b[1] == 254) return true;
  } else if (src.to_v6().is_link_local()) {
    return true;
  }
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const LinkPrefix& p) {
    return in_network(src, quic::unmapped(p.address), p.length);
  });
}

}  // namespace kr_link::discovery
