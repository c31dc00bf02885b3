#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kr_store {

// An IPv4 or IPv6 address with a port (and, for IPv6, a scope id), as the list of paired
// computers records where one was last reached.
struct SocketAddr {
  bool v6 = false;
  // IPv4: the first 4 bytes; IPv6: all 16, in network order.
  std::array<std::uint8_t, 16> addr{};
  std::uint16_t port = 0;
  std::uint32_t scope_id = 0;  // IPv6 only

  static SocketAddr v4_of(std::array<std::uint8_t, 4> a, std::uint16_t port);
  static SocketAddr v6_of(const std::array<std::uint8_t, 16>& a, std::uint16_t port,
                          std::uint32_t scope_id = 0);

  // "a.b.c.d:port" or "[ipv6]:port" / "[ipv6%scope]:port" (scope a decimal number); the IPv6
  // address in any form RFC 4291 allows, an embedded IPv4 tail included. None otherwise.
  static std::optional<SocketAddr> parse(std::string_view text);
  // The standard text form: the dotted IPv4 address, or the IPv6 address in the RFC 5952 form
  // in brackets with "%scope" when the scope id is not 0; then ":" and the port.
  std::string to_text() const;

  bool operator==(const SocketAddr&) const = default;
};

// What a socket address that does not parse reads as.
inline constexpr const char* kBadSocketAddr = "invalid socket address syntax";

}  // namespace kr_store
