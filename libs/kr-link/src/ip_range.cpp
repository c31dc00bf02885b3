#include "kr_link/ip_range.hpp"

#include <stdexcept>
#include <string>

namespace kr_link {

IpRange ip_range(std::string_view cidr) {
  const auto slash = cidr.find('/');
  if (slash == std::string_view::npos) throw std::invalid_argument("no prefix length");
  IpRange r;
  r.base = asio::ip::make_address(std::string(cidr.substr(0, slash)));
  r.bits = static_cast<unsigned>(std::stoul(std::string(cidr.substr(slash + 1))));
  if (r.bits > (r.base.is_v4() ? 32u : 128u)) throw std::invalid_argument("prefix too long");
  return r;
}

bool in_network(const asio::ip::address& ip, const asio::ip::address& base, unsigned bits) {
  if (ip.is_v4() != base.is_v4()) return false;
  auto prefix_equal = [bits](const auto& a, const auto& b) {
    unsigned left = bits;
    for (std::size_t i = 0; i < a.size() && left > 0; ++i) {
      const unsigned take = left >= 8 ? 8 : left;
      const auto mask = static_cast<std::uint8_t>(0xff << (8 - take));
      if ((a[i] & mask) != (b[i] & mask)) return false;
      left -= take;
    }
    return true;
  };
  if (ip.is_v4()) return prefix_equal(ip.to_v4().to_bytes(), base.to_v4().to_bytes());
  return prefix_equal(ip.to_v6().to_bytes(), base.to_v6().to_bytes());
}

bool in_range(const asio::ip::address& ip, const IpRange& range) {
  return in_network(ip, range.base, range.bits);
}

bool is_usable_address(const asio::ip::address& ip) {
  static const IpRange v4_loopback = ip_range("127.0.0.0/8");
  static const IpRange v4_link_local = ip_range("169.254.0.0/16");
  static const IpRange v6_link_local = ip_range("fe80::/10");
  if (ip.is_unspecified()) return false;
  if (ip.is_v4()) return !in_range(ip, v4_loopback) && !in_range(ip, v4_link_local);
  return !ip.is_loopback() && !in_range(ip, v6_link_local);
}

}  // namespace kr_link
