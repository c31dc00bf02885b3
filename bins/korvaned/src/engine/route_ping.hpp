#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "engine/ports/capture.hpp"
#include "kr_link/link_items.hpp"

// The route ping and its answer on the link's datagram channel, as the engine reads them; the
// datagram fields are packed and unpacked here only.
namespace korvaned::engine {

// What a computer does with another computer's input, from its guest route.
enum class GuestCode : std::uint8_t {
  Unsaid = 0,   // a route ping says nothing of it; also what an unknown byte reads as
  NoGuest = 1,  // no guest route, or the asker is not the guest
  Guest = 2,    // the asker's route is prepared, waited for, or acts here
  Flagged = 3,  // it acts here with the guest flag set
  Leaving = 4,  // the asker's route is ending here
};

// A request: the route's own every 250 ms (its sequence number and the gate's generation), or
// the sound path's (sequence and generation 0, guest code NoGuest).
struct RoutePing {
  std::uint32_t seq = 0;
  std::uint32_t sent_ms = 0;  // low 32 bits of the sender's engine time
  std::uint32_t generation = 0;
  GuestCode guest = GuestCode::Unsaid;
  CaptureHealth capture = CaptureHealth::Unknown;
  bool operator==(const RoutePing&) const = default;
};

// The answer, echoing the ping's sequence number and time.
struct RoutePong {
  std::uint32_t seq = 0;
  std::uint32_t sent_ms = 0;
  std::uint32_t epoch = 0;  // of the asker's route when the asker is the guest here, else 0
  std::uint16_t wait_p50_us = 0;
  std::uint16_t wait_p99_us = 0;
  GuestCode guest = GuestCode::Unsaid;
  CaptureHealth capture = CaptureHealth::Unknown;
  std::optional<bool> on_battery;
  bool operator==(const RoutePong&) const = default;
};

using RouteDatagram = std::variant<RoutePing, RoutePong>;

kr_link::OtherDatagram encode_route_datagram(const RouteDatagram& d);
// A datagram with the reply flag is a pong; the rest a ping. Codes out of range read as 0.
RouteDatagram decode_route_datagram(const kr_link::OtherDatagram& d);

}  // namespace korvaned::engine
