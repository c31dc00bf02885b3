#include "kr_sys/sim/net.hpp"

namespace kr_sys::sim {
namespace {

// Whether `ip` lies in the prefix of `itf_addr`.
bool in_prefix(const InterfaceAddress& itf_addr, const IpAddress& ip) {
  if (itf_addr.ip.v6 != ip.v6) return false;
  const unsigned bits = itf_addr.prefix_length;
  for (unsigned i = 0; i < bits; ++i) {
    const unsigned byte = i / 8;
    const unsigned mask = 0x80u >> (i % 8);
    if ((itf_addr.ip.bytes[byte] & mask) != (ip.bytes[byte] & mask)) return false;
  }
  return true;
}

}  // namespace

std::error_code SimNet::list_interfaces(std::vector<NetInterface>& out) const {
  std::lock_guard lock(mutex_);
  out = interfaces_;
  return {};
}

kr_core::Result<std::string, HostNameError> SimNet::host_name() const {
  std::lock_guard lock(mutex_);
  return host_name_;
}

kr_core::Result<std::vector<ResolvedAddress>, std::string> SimNet::resolve_host(
    const std::string& host, std::uint16_t port) const {
  std::lock_guard lock(mutex_);
  auto it = hosts_.find(host);
  if (it == hosts_.end() || it->second.empty()) return kr_core::Err{std::string(kUnknownHostText)};
  std::vector<ResolvedAddress> out;
  for (const IpAddress& ip : it->second) out.push_back(ResolvedAddress{ip, port, 0});
  return out;
}

std::optional<IpAddress> SimNet::probe_local_address(const IpAddress& target, std::uint16_t,
                                                     std::uint32_t) const {
  std::lock_guard lock(mutex_);
  for (const NetInterface& itf : interfaces_) {
    if (!itf.up || !itf.running) continue;
    for (const InterfaceAddress& a : itf.addresses) {
      if (in_prefix(a, target)) return a.ip;
    }
  }
  return std::nullopt;
}

void SimNet::set_interfaces(std::vector<NetInterface> interfaces) {
  std::lock_guard lock(mutex_);
  interfaces_ = std::move(interfaces);
}

void SimNet::set_host_name(std::string name) {
  std::lock_guard lock(mutex_);
  host_name_ = std::move(name);
}

void SimNet::add_host(const std::string& name, std::vector<IpAddress> addresses) {
  std::lock_guard lock(mutex_);
  hosts_[name] = std::move(addresses);
}

}  // namespace kr_sys::sim
