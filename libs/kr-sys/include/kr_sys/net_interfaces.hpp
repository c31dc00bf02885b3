#pragma once

// This computer's network interfaces and their addresses, as the system lists them.

#include <array>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace kr_sys {

struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first 4 bytes
  bool operator==(const IpAddress&) const = default;
};

struct InterfaceAddress {
  IpAddress ip;
  std::uint8_t prefix_length = 0;
  bool operator==(const InterfaceAddress&) const = default;
};

struct NetInterface {
  std::string name;
  unsigned index = 0;
  bool up = false;
  bool running = false;
  bool loopback = false;
  bool point_to_point = false;
  bool multicast = false;
  std::vector<InterfaceAddress> addresses;  // IPv4 and IPv6, in the system's order
  bool operator==(const NetInterface&) const = default;
};

// Every interface with its addresses, ordered by index; an error when the system refuses.
std::error_code list_net_interfaces(std::vector<NetInterface>& out);

}  // namespace kr_sys
