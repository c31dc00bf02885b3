#pragma once
// The link's read-only view of the paired computers. The link never asks it while it holds its
// own state lock.

#include <asio/ip/udp.hpp>

#include <optional>
#include <vector>

#include "kr_core/id.hpp"

namespace kr_link {

class RosterView {
 public:
  virtual ~RosterView() = default;
  // True when a computer with this key is paired here.
  virtual bool find(const kr_core::id::SeatId& key) const = 0;
  // As `find`, but never waits: none while a writer holds the roster. A handshake asks this
  // under the endpoint's lock, which a roster writer may be waiting for.
  virtual std::optional<bool> try_find(const kr_core::id::SeatId& key) const = 0;
  // The addresses to dial for it (the typed address resolved, then the last known), maybe none.
  virtual std::vector<asio::ip::udp::endpoint> dial_addresses(
      const kr_core::id::SeatId& key) const = 0;
  // Every paired computer's key, in the roster's order.
  virtual std::vector<kr_core::id::SeatId> ids() const = 0;
};

}  // namespace kr_link
