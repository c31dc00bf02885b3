#pragma once
// How a connection's tasks hand events to the engine: only while the connection is still its
// computer's entry in the link's connection table. The connection table implements it.

#include <cstdint>

#include "kr_core/id.hpp"
#include "kr_link/link_event.hpp"
#include "kr_link/net/transport_names.hpp"

namespace kr_link::net::session {

class EventGate {
 public:
  virtual ~EventGate() = default;
  // Queues the event when `serial` is still `peer`'s registered connection (a closed engine
  // queue drops it and still answers true); false otherwise: the event is dropped and the
  // caller stops.
  virtual bool emit_if_current(const kr_core::id::SeatId& peer, std::uint64_t serial,
                               LinkEvent event) = 0;
};

}  // namespace kr_link::net::session
