#include "kr_sys/net_interfaces.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace kr_sys {

namespace {

std::uint8_t prefix_of(const sockaddr* mask) {
  if (!mask) return 0;
  const std::uint8_t* b = nullptr;
  std::size_t n = 0;
  if (mask->sa_family == AF_INET) {
    b = reinterpret_cast<const std::uint8_t*>(
        &reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    n = 4;
  } else if (mask->sa_family == AF_INET6) {
    b = reinterpret_cast<const std::uint8_t*>(
        &reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    n = 16;
  }
  unsigned bits = 0;
  for (std::size_t i = 0; i < n; ++i) bits += static_cast<unsigned>(std::popcount(b[i]));
  return static_cast<std::uint8_t>(bits);
}

}  // namespace

std::error_code list_net_interfaces(std::vector<NetInterface>& out) {
  out.clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {errno, std::system_category()};
  for (ifaddrs* p = list; p; p = p->ifa_next) {
    unsigned index = if_nametoindex(p->ifa_name);
    if (index == 0) continue;
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& i) { return i.index == index; });
    if (it == out.end()) {
      NetInterface itf;
      itf.name = p->ifa_name;
      itf.index = index;
      itf.up = (p->ifa_flags & IFF_UP) != 0;
      itf.running = (p->ifa_flags & IFF_RUNNING) != 0;
      itf.loopback = (p->ifa_flags & IFF_LOOPBACK) != 0;
      itf.point_to_point = (p->ifa_flags & IFF_POINTOPOINT) != 0;
      itf.multicast = (p->ifa_flags & IFF_MULTICAST) != 0;
      out.push_back(std::move(itf));
      it = std::prev(out.end());
    }
    if (!p->ifa_addr) continue;
    InterfaceAddress a;
    if (p->ifa_addr->sa_family == AF_INET) {
      std::memcpy(a.ip.bytes.data(), &reinterpret_cast<sockaddr_in*>(p->ifa_addr)->sin_addr, 4);
    } else if (p->ifa_addr->sa_family == AF_INET6) {
      a.ip.v6 = true;
      std::memcpy(a.ip.bytes.data(), &reinterpret_cast<sockaddr_in6*>(p->ifa_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    a.prefix_length = prefix_of(p->ifa_netmask);
    it->addresses.push_back(a);
  }
  freeifaddrs(list);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  return {};
}

}  // namespace kr_sys
