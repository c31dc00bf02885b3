#include "kr_sys/net_interfaces.hpp"
#include "linux/linux_backends.hpp"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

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

std::string first_word(const std::string& path) {
  std::ifstream in(path);
  std::string word;
  in >> word;
  return word;
}

// /sys/class/net shows the namespace sysfs was mounted in, which need not be the caller's:
// its word counts only when its index is this interface's; otherwise the flags decide
// (the kernel sets IFF_RUNNING exactly when the state is up or unknown).
OperState oper_state_of(const NetInterface& itf) {
  const std::string dir = "/sys/class/net/" + itf.name + "/";
  if (first_word(dir + "ifindex") == std::to_string(itf.index)) {
    std::string word = first_word(dir + "operstate");
    if (!word.empty()) return oper_state_from_text(word);
  }
  if (itf.running) return OperState::up;
  return OperState::down;
}

std::uint16_t link_type_from_sysfs(const NetInterface& itf) {
  const std::string dir = "/sys/class/net/" + itf.name + "/";
  if (first_word(dir + "ifindex") != std::to_string(itf.index)) return 0;
  std::string word = first_word(dir + "type");
  if (word.empty() || word.size() > 5 || word.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  unsigned long v = std::stoul(word);
  return v > 0xffff ? 0 : static_cast<std::uint16_t>(v);
}

}  // namespace

OperState oper_state_from_text(std::string_view word) {
  if (word == "up") return OperState::up;
  if (word == "down") return OperState::down;
  if (word == "dormant") return OperState::dormant;
  if (word == "lowerlayerdown") return OperState::lower_layer_down;
  if (word == "notpresent") return OperState::not_present;
  if (word == "testing") return OperState::testing;
  return OperState::unknown;
}

bool is_point_to_point_or_tunnel(const NetInterface& itf) {
  switch (itf.link_type) {
    case kLinkTypePpp:
    case kLinkTypeTunnel:
    case kLinkTypeTunnel6:
    case kLinkTypeSit:
    case kLinkTypeIpGre:
    case kLinkTypeIp6Gre:
    case kLinkTypeNone:
      return true;
    default:
      return itf.point_to_point;
  }
}

std::error_code linux_os::list_net_interfaces(std::vector<NetInterface>& out) {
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
    if (p->ifa_addr->sa_family == AF_PACKET) {
      it->link_type = reinterpret_cast<const sockaddr_ll*>(p->ifa_addr)->sll_hatype;
      continue;
    }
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
  for (auto& itf : out) {
    itf.oper_state = oper_state_of(itf);
    if (itf.link_type == 0) itf.link_type = link_type_from_sysfs(itf);
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  return {};
}

}  // namespace kr_sys
