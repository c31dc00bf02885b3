#pragma once

// The network facts a program asks of the system: its interfaces, its name, name resolution and
// which local address it would send from. Sockets handed to the runtime (multicast_socket.hpp,
// local_socket.hpp) are Linux descriptors and stay outside this interface.

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kr_core/result.hpp"
#include "kr_sys/host_name.hpp"
#include "kr_sys/name_lookup.hpp"
#include "kr_sys/net_interfaces.hpp"

namespace kr_sys {

class Net {
 public:
  virtual ~Net() = default;
  virtual std::error_code list_interfaces(std::vector<NetInterface>& out) const = 0;
  virtual kr_core::Result<std::string, HostNameError> host_name() const = 0;
  virtual kr_core::Result<std::vector<ResolvedAddress>, std::string> resolve_host(
      const std::string& host, std::uint16_t port) const = 0;
  virtual std::optional<IpAddress> probe_local_address(const IpAddress& target, std::uint16_t port,
                                                       std::uint32_t scope_id) const = 0;
};

}  // namespace kr_sys
