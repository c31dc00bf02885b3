#pragma once

// A network described by the test: the interfaces, this computer's name and the names the
// resolver knows. The local address toward a target is that of the first interface that is up
// and running whose prefix holds the target, as the system's routes would choose.

#include <map>
#include <mutex>

#include "kr_sys/net.hpp"

namespace kr_sys::sim {

class SimNet final : public Net {
 public:
  std::error_code list_interfaces(std::vector<NetInterface>& out) const override;
  kr_core::Result<std::string, HostNameError> host_name() const override;
  kr_core::Result<std::vector<ResolvedAddress>, std::string> resolve_host(
      const std::string& host, std::uint16_t port) const override;
  std::optional<IpAddress> probe_local_address(const IpAddress& target, std::uint16_t port,
                                               std::uint32_t scope_id) const override;

  void set_interfaces(std::vector<NetInterface> interfaces);
  void set_host_name(std::string name);
  void add_host(const std::string& name, std::vector<IpAddress> addresses);

 private:
  mutable std::mutex mutex_;
  std::vector<NetInterface> interfaces_;
  std::string host_name_ = "sim";
  std::map<std::string, std::vector<IpAddress>> hosts_;
};

// The resolver's answer for a name it does not know.
inline constexpr const char* kUnknownHostText = "Name or service not known";

}  // namespace kr_sys::sim
