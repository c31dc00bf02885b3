#pragma once

// The Linux backends, reached through linux_platform().

#include "kr_sys/clock.hpp"
#include "kr_sys/files.hpp"
#include "kr_sys/net.hpp"
#include "kr_sys/process.hpp"
#include "kr_sys/random.hpp"

namespace kr_sys::linux_os {

Files& files();
Random& random();
Clock& clock();
Net& net();
Process& process();

// The system calls behind Net and Process, one file each.
std::error_code list_net_interfaces(std::vector<NetInterface>& out);
kr_core::Result<std::string, HostNameError> host_name();
kr_core::Result<std::vector<ResolvedAddress>, std::string> resolve_host(const std::string& host,
                                                                        std::uint16_t port);
std::optional<IpAddress> probe_local_address(const IpAddress& target, std::uint16_t port,
                                             std::uint32_t scope_id);
kr_core::Status<ThreadNameError> set_thread_name(std::string_view name);
std::string thread_name();

}  // namespace kr_sys::linux_os
