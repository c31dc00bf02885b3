#pragma once

// Judges from firewalld's settings whether other computers reach korvaned: its UDP link port
// and mDNS (UDP 5353) must come in on every zone this computer is in.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kr_sys/firewalld.hpp"
#include "power/daemon_event.hpp"

namespace korvaned::workers {

inline constexpr std::uint16_t kMdnsPort = 5353;

using PortEntry = kr_sys::FirewallPort;
using ZoneSettings = kr_sys::FirewallZone;
using ServiceSettings = kr_sys::FirewallService;

// A service's settings by name; none when firewalld does not know it.
using ServiceLookup = std::function<std::optional<ServiceSettings>(std::string_view name)>;

// Whether `ports` ("N" or "N-M") holds `port`; malformed text holds nothing.
bool port_listed(std::string_view ports, std::uint16_t port);

// LetsIn when every active zone lets UDP on the link port and on 5353 in, Blocked in panic mode
// (which drops everything), else NotCovered. No zone at all lets nothing in: NotCovered.
power::FirewallState firewall_verdict(bool panic_mode, std::span<const ZoneSettings> zones,
                                      const ServiceLookup& services, std::uint16_t link_port);

}  // namespace korvaned::workers
