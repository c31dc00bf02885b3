#pragma once

// What firewalld lets in, read over the system bus and judged for korvaned: its UDP link port
// and mDNS (UDP 5353) must come in on every zone in use. Both programs judge it the same way:
// korvaned watches it, `korvane firewall` shows it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kr_core/result.hpp"
#include "kr_sys/firewalld.hpp"

namespace kr_api::firewall {

inline constexpr std::uint16_t kMdnsPort = 5353;

enum class FirewallVerdict : std::uint8_t { Allowed = 0, Missing = 1, Absent = 2, Blocked = 3 };

// "Allowed", "Missing", "Absent" or "Blocked".
std::string_view verdict_word(FirewallVerdict verdict);

// Whether `ports` ("N" or "N-M") holds `port`; malformed text holds nothing.
bool port_listed(std::string_view ports, std::uint16_t port);

// An entry of a zone in use that lets the port or mDNS in: "47400/udp", "service mdns" or
// "target ACCEPT", the UDP ports it opens ("*" for all), and its zone.
struct LettingIn {
  std::string entry;
  std::string udp_ports;
  std::string zone;
  bool operator==(const LettingIn&) const = default;
};

struct FirewallState {
  bool panic = false;  // panic mode drops everything: no zone is read then
  // The zones in use, in firewalld's order, and the services they name (none: unknown).
  std::vector<std::pair<std::string, kr_sys::FirewallZone>> zones;
  std::map<std::string, std::optional<kr_sys::FirewallService>, std::less<>> services;

  // Allowed when every zone in use lets UDP on `port` and 5353 in; Blocked in panic mode; else
  // Missing (no zone in use lets nothing in). firewalld always has rules: never Absent.
  FirewallVerdict verdict(std::uint16_t port) const;
  // Every entry of the zones in use that lets UDP on `port` or 5353 in, zone by zone.
  std::vector<LettingIn> letting_in(std::uint16_t port) const;
};

// Reads panic mode, then the settings of `zones` and of the services they name.
kr_core::Result<FirewallState, std::string> read_state(kr_sys::Firewalld& firewalld,
                                                       const std::vector<std::string>& zones);

// The administrator's run that changes firewalld: /bin/sh with a fixed script and every value
// an argument of its own, so that no zone name can change what runs. The script calls
// `firewall_cmd` once per zone and layer (runtime first, then the saved settings) with an
// --add-port or --remove-port for each of `ports` ("47400/udp,5353/udp") and stops at the first
// failure, with its status. firewall-cmd's own reports of success go nowhere; its errors, on
// its standard error, stay.
std::vector<std::string> change_command(const std::string& firewall_cmd, bool add,
                                        const std::string& ports,
                                        const std::vector<std::string>& zones);

// Runs `argv` as an administrator: through the system's own pkexec, which asks on this
// terminal, waiting `wait_seconds` for the prompt to be answered and the run to end (pkexec is
// then left running); as root, at once, ended after a minute. pkexec's statuses 126 and 127 are
// read as the prompt's answer only when pkexec's own words on standard error say so. Errors are
// sentences.
kr_core::Status<std::string> run_elevated(const std::vector<std::string>& argv, int wait_seconds);

// The folders where pkexec and firewall-cmd are looked for: the system's own
// (kr_sys::kSystemProgramFolders) unless this was called. Only a build with tests calls it,
// to put stand-ins in their place.
void use_program_folders(std::vector<std::filesystem::path> folders);

// `korvane firewall allow`: lets UDP on `port` and 5353 in on the zones in use and the default
// zone, at runtime and in the saved settings, unless they let them in already; then reads
// firewalld again. `daemon` is korvaned's path as its sentences name it.
kr_core::Result<std::string, std::string> allow(kr_sys::Firewalld& firewalld,
                                                const std::string& daemon, std::uint16_t port,
                                                int wait_seconds);
// `korvane firewall remove`: takes both entries out of every zone that lists either at runtime.
kr_core::Result<std::string, std::string> remove(kr_sys::Firewalld& firewalld,
                                                 const std::string& daemon, std::uint16_t port,
                                                 int wait_seconds);

}  // namespace kr_api::firewall
