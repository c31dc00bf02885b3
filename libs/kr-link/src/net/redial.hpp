#pragma once

// The decisions of one paired computer's redial task, without sockets, clocks or sleeps: the
// task's shell reports what it saw and did, and the core answers what to do next. The pauses
// between attempts grow with failures and carry jitter, so two computers that lose each other
// at once do not redial in lockstep.

#include <asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kr_core/id.hpp"
#include "kr_core/result.hpp"
#include "kr_link/link_notice.hpp"
#include "kr_link/net/route/net_state.hpp"
#include "kr_link/quic/dial.hpp"
#include "kr_rt/log.hpp"

namespace kr_link::net {

inline constexpr std::chrono::seconds kLastedLong{10};
inline constexpr std::chrono::seconds kNotPairedGrace{30};
inline constexpr std::chrono::milliseconds kNotPairedRecheck{100};
inline constexpr std::chrono::seconds kNoAddressPause{30};
inline constexpr std::chrono::seconds kAddressLookupLimit{5};
inline constexpr std::size_t kMaxDialAddresses = 8;
inline constexpr std::uint32_t kAsleepFailures = 5;

// How the computer's last connection ended, as the task takes it from the link's table.
enum class TakenEnd { none, asleep, other };

// The pause before the next dial, by how the last connection or attempt ended.
enum class PauseMode { lasted, backoff, asleep };

// The pause for `mode` with f failures so far, and the failures after it; `r` is a 32-bit
// value from the system's random generator.
struct PausePlan {
  std::chrono::microseconds length;
  std::uint32_t failures;
  bool operator==(const PausePlan&) const = default;
};
PausePlan plan_pause(PauseMode mode, std::uint32_t failures, std::uint32_t r);

// The addresses to dial: the roster's, then the address mDNS last found, without repeats (a
// mapped IPv4 address is its IPv4 address), local ones first, at most eight.
std::vector<asio::ip::udp::endpoint> redial_addresses(std::vector<asio::ip::udp::endpoint> roster,
                                                      std::optional<asio::ip::udp::endpoint> mdns,
                                                      const route::NetState& net);

// "[192.168.1.20:47400, [fd00::20]:47400]".
std::string address_list_text(const std::vector<asio::ip::udp::endpoint>& addresses);

namespace redial {

// Wait until the time is up or the wake count differs from `wakes_seen`, then report `paused`
// with the wake count at the end.
struct Pause {
  std::chrono::microseconds length;
  std::uint64_t wakes_seen = 0;
  bool operator==(const Pause&) const = default;
};
// Check the stop flag and the shutting-down flag, read the wake count, arm the connection-change
// notification, see whether the computer is connected and, when it is not, take its last end;
// report `looked`.
struct Look {
  bool operator==(const Look&) const = default;
};
// Wait for a change of the connection table or a wake-up, then report `changed`.
struct WaitForChange {
  bool operator==(const WaitForChange&) const = default;
};
// Ask the roster whether it knows the computer; report `roster_answered`.
struct AskRoster {
  bool operator==(const AskRoster&) const = default;
};
// Gather the addresses (`redial_addresses`, the roster's lookup bounded by 5 s); report
// `gathered`.
struct GatherAddresses {
  bool operator==(const GatherAddresses&) const = default;
};
// Dial until up; report `dialed`.
struct Dial {
  std::vector<asio::ip::udp::endpoint> addresses;
  bool operator==(const Dial&) const = default;
};
// The task ends (and removes its own entry from the redial table).
struct End {
  bool operator==(const End&) const = default;
};

using Command = std::variant<Pause, Look, WaitForChange, AskRoster, GatherAddresses, Dial, End>;

struct Line {
  kr_rt::log::Level level;
  std::string text;
  bool operator==(const Line&) const = default;
};

struct Step {
  Command command;
  std::vector<Line> lines;  // to log, in order
  // Log the route toward this address and run the VPN diagnosis (silent notices not allowed).
  std::optional<asio::ip::udp::endpoint> diagnose;
  // Offer the computers mDNS found to the found-computer gate again: this one may be among
  // them, found before it was paired, when nothing dialed it then.
  bool offer_found = false;
  // The computer answered that it does not know this computer's key: raise that as a problem,
  // so that the status says why it stays offline, not only the log.
  bool not_known_there = false;
};

struct Looked {
  bool stop = false;  // the stop flag or the shutting-down flag is set
  bool connected = false;
  TakenEnd end = TakenEnd::none;  // taken only when not connected
  // How many wake-ups the task's handle has counted, read before the connection was looked at.
  std::uint64_t wakes = 0;
};

}  // namespace redial

// Why a dial of `who` (its name or fingerprint) was refused with this computer's key unknown.
std::string not_known_there_text(const std::string& who);
// That sentence as the notice raised for the computer named `name`.
LinkNotice not_known_there_notice(const std::string& name);

class RedialCore {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  RedialCore(kr_core::id::SeatId seat, std::chrono::seconds initial_delay)
      : seat_(seat), initial_delay_(initial_delay) {}

  redial::Step start();
  // `wakes`: the handle's wake count when the pause ended; any count the core has not seen yet
  // is a wake-up, however early it came.
  redial::Step paused(std::uint64_t wakes);
  redial::Step looked(const redial::Looked& seen, Instant now, std::uint32_t r);
  redial::Step changed();
  redial::Step roster_answered(bool known, Instant now);
  redial::Step gathered(std::vector<asio::ip::udp::endpoint> addresses);
  redial::Step dialed(const kr_core::Status<DialError>& result, Instant now, std::uint32_t r);

  std::uint32_t failures() const { return failures_; }
  // The wake count up to which wake-ups have been served by a dial or a connection.
  std::uint64_t wakes_seen() const { return wakes_seen_; }
  bool asleep() const { return asleep_; }

 private:
  enum class Pausing { initial, mode, plain };
  redial::Step pause(PauseMode mode, std::uint32_t r);
  redial::Step pause_plain(std::chrono::microseconds length);

  kr_core::id::SeatId seat_;
  std::chrono::seconds initial_delay_;
  std::uint32_t failures_ = 0;
  std::optional<DialError> last_error_;
  std::optional<Instant> up_since_;
  std::optional<Instant> not_paired_since_;
  bool asleep_ = false;
  std::vector<asio::ip::udp::endpoint> dialing_;
  Pausing pausing_ = Pausing::plain;
  // Wake-ups are counted, never cleared, so one that lands between two waits is still seen.
  std::uint64_t wakes_seen_ = 0;
  std::uint64_t wakes_at_look_ = 0;
  // The found computers were offered again since the roster last knew this one.
  bool found_offered_ = false;
};

}  // namespace kr_link::net
