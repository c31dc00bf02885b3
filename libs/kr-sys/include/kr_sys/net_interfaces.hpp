#pragma once

// This computer's network interfaces and their addresses, as the system lists them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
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

// The interface's operational state as the kernel reports it (RFC 2863 names).
enum class OperState : std::uint8_t {
  unknown,
  not_present,
  down,
  lower_layer_down,
  testing,
  dormant,
  up,
};

// Link-layer types (ARPHRD_*) of point-to-point and tunnel interfaces.
inline constexpr std::uint16_t kLinkTypePpp = 512;
inline constexpr std::uint16_t kLinkTypeTunnel = 768;
inline constexpr std::uint16_t kLinkTypeTunnel6 = 769;
inline constexpr std::uint16_t kLinkTypeSit = 776;
inline constexpr std::uint16_t kLinkTypeIpGre = 778;
inline constexpr std::uint16_t kLinkTypeIp6Gre = 823;
inline constexpr std::uint16_t kLinkTypeNone = 65534;  // tun and WireGuard devices

struct NetInterface {
  std::string name;
  unsigned index = 0;
  OperState oper_state = OperState::unknown;
  std::uint16_t link_type = 0;  // ARPHRD_* value; 0 when the system did not say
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

// Reads the kernel's operational-state word ("up", "dormant", ...); an unknown word is unknown.
OperState oper_state_from_text(std::string_view word);

// The interface is a point-to-point link or a tunnel: its flag says so or its link type is one.
bool is_point_to_point_or_tunnel(const NetInterface& itf);

}  // namespace kr_sys
