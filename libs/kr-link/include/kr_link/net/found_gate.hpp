#pragma once

// The found-computer dial gate: each computer that mDNS discovery resolved is dialed unless it
// is already connected, was tried within the last minute, or the minute's 16 dials are used.
// The decision is a pure core over the gate's bookkeeping, which the link keeps under its
// discovery lock; the task is a thin shell.

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kr_core/id.hpp"
#include "kr_link/discovery/found_service.hpp"
#include "kr_link/net/transport_names.hpp"
#include "kr_rt/queue.hpp"

namespace kr_link::net {

inline constexpr std::chrono::seconds kFoundWindow{60};
inline constexpr std::uint32_t kFoundDialsPerWindow = 16;
inline constexpr std::chrono::seconds kFoundHold{60};
// How long a service whose computer is not paired here is left alone (set by the dial).
inline constexpr std::chrono::seconds kFoundUnpairedHold{600};

struct FoundGateBook {
  using Instant = std::chrono::steady_clock::time_point;
  std::optional<Instant> window_start;
  std::uint32_t window_count = 0;
  std::map<std::string, Instant> holds;  // by full name: not dialed again before then
  // The held services whose computer answered with a key not paired here.
  std::set<std::string> unpaired;
};

// Holds a service whose computer is not paired here for kFoundUnpairedHold.
void hold_unpaired(FoundGateBook& book, const std::string& fullname, FoundGateBook::Instant now);
// Lifts the holds of services whose computer was not paired: a computer just paired here may
// be one of them.
void release_unpaired(FoundGateBook& book);

// Whether to dial `found` now; when so, the book counts the dial and holds the service for a
// minute. `connected` holds the remote address of every connection.
bool admit_found(FoundGateBook& book, const discovery::FoundService& found,
                 const std::vector<asio::ip::udp::endpoint>& connected, FoundGateBook::Instant now);

// What the gate needs of the link.
class FoundGateHost {
 public:
  virtual ~FoundGateHost() = default;
  virtual FoundGateBook::Instant now() = 0;
  virtual bool shutting_down() const = 0;
  // The roster view's ids; asked before, never while, one of the link's locks is held.
  virtual std::vector<kr_core::id::SeatId> paired_ids() = 0;
  // `admit_found` with the link's book and connections; when admitted, the seat keys of every
  // connection.
  virtual std::optional<std::vector<kr_core::id::SeatId>> admit(
      const discovery::FoundService& found, FoundGateBook::Instant now) = 0;
  // Spawns one found-computer dial; returns at once.
  virtual void dial_found(discovery::FoundService found,
                          std::vector<kr_core::id::SeatId> connected) = 0;
};

// Runs until the queue is closed and empty, or the link shuts down.
asio::awaitable<void> found_gate(std::shared_ptr<FoundGateHost> link,
                                 kr_rt::Receiver<discovery::FoundService> found);

}  // namespace kr_link::net
