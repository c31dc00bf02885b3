#include "linux/linux_backends.hpp"

namespace kr_sys::linux_os {
namespace {

class SystemNet final : public Net {
 public:
  std::error_code list_interfaces(std::vector<NetInterface>& out) const override {
    return linux_os::list_net_interfaces(out);
  }
  kr_core::Result<std::string, HostNameError> host_name() const override {
    return linux_os::host_name();
  }
  kr_core::Result<std::vector<ResolvedAddress>, std::string> resolve_host(
      const std::string& host, std::uint16_t port) const override {
    return linux_os::resolve_host(host, port);
  }
  std::optional<IpAddress> probe_local_address(const IpAddress& target, std::uint16_t port,
                                               std::uint32_t scope_id) const override {
    return linux_os::probe_local_address(target, port, scope_id);
  }
};

}  // namespace

Net& net() {
  // Never destroyed: threads the process does not join may use it until the very end.
  static SystemNet* const one = new SystemNet;
  return *one;
}

}  // namespace kr_sys::linux_os
