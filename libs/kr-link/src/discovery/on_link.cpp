#include "kr_link/discovery/on_link.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace kr_link::discovery {

namespace {

asio::ip::address unmapped(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}

// The first `bits` bits of `a` and `b` are equal.
bool same_prefix(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, unsigned bits) {
  bits = std::min<unsigned>(bits, static_cast<unsigned>(a.size() * 8));
  std::size_t whole = bits / 8;
  if (!std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(whole), b.begin()))
    return false;
  unsigned rest = bits % 8;
  if (rest == 0) return true;
  auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

bool is_on_link(const asio::ip::address& source, const std::vector<LinkPrefix>& prefixes) {
  auto src = unmapped(source);
  if (src.is_v4()) {
    auto b = src.to_v4().to_bytes();
    if (b[0] == 169 && b[1] == 254) return true;
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const LinkPrefix& p) {
      auto net = unmapped(p.address);
      return net.is_v4() && same_prefix(b, net.to_v4().to_bytes(), p.length);
    });
  }
  auto b = src.to_v6().to_bytes();
  if (src.to_v6().is_link_local()) return true;
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const LinkPrefix& p) {
    return p.address.is_v6() && !p.address.to_v6().is_v4_mapped() &&
           same_prefix(b, p.address.to_v6().to_bytes(), p.length);
  });
}

}  // namespace kr_link::discovery
