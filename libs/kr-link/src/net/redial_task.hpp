#pragma once

// The redial task's shell: it carries out what the redial core decides, through a narrow
// interface over the link's context.

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "net/redial.hpp"

namespace kr_link::net {

// What one computer's redial task needs of the link. The link makes one per task, around the
// computer's redial handle (its stop flag and wake-up).
class RedialHost {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  virtual ~RedialHost() = default;

  virtual Instant now() = 0;
  // A 32-bit value from the system's random generator.
  virtual std::uint32_t random() = 0;
  // The stop flag or the shutting-down flag; then reads the wake count, arms the
  // connection-change notification, tells whether the computer is connected and, when it is
  // not, takes its last end.
  virtual redial::Looked look() = 0;
  // Until the time is up, the task is stopped or the handle's wake count differs from
  // `wakes_seen` (at once when it already does); answers the wake count at the end.
  virtual asio::awaitable<std::uint64_t> sleep_or_wake(std::chrono::microseconds length,
                                                       std::uint64_t wakes_seen) = 0;
  // Until the connection table changes after the last `look` (a wake-up is such a change).
  virtual asio::awaitable<void> wait_change_or_wake() = 0;
  virtual bool roster_knows() = 0;
  // The roster's addresses, looked up on the blocking pool within kAddressLookupLimit (later:
  // logged at DEBUG and none); the address mDNS last found; the interface picture.
  virtual asio::awaitable<std::vector<asio::ip::udp::endpoint>> roster_addresses() = 0;
  virtual std::optional<asio::ip::udp::endpoint> mdns_address() = 0;
  virtual route::NetState net() = 0;
  virtual asio::awaitable<kr_core::Status<DialError>> dial(
      std::vector<asio::ip::udp::endpoint> addresses) = 0;
  // Offers the computers mDNS found to the found-computer gate again.
  virtual void offer_found() = 0;
  // Logs the route toward `toward` and runs the VPN diagnosis without silent notices.
  virtual void diagnose(const asio::ip::udp::endpoint& toward) = 0;
  // Raises the problem that the computer does not know this computer's key.
  virtual void not_known_there() = 0;
  // The task ends: its entry leaves the redial table when it still holds this task's handle.
  virtual void finished() = 0;
};

// The redial task of one computer; ends when the core says so.
asio::awaitable<void> redial_task(kr_core::id::SeatId seat, std::chrono::seconds initial_delay,
                                  std::shared_ptr<RedialHost> host);

}  // namespace kr_link::net
