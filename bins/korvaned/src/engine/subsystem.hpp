#pragma once
// The shape every part of the engine has: what it does with a peer's message, a worker's
// report, a link event, its periodic step and its requests; and the small views of the rest of
// the engine a part is built with. A part's header includes this one, never the engine's.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/roles.hpp"
#include "engine/settings_turn.hpp"
#include "engine/worker_event.hpp"
#include "kr_api/request.hpp"
#include "kr_api/response.hpp"
#include "kr_core/gate/event.hpp"
#include "kr_core/id.hpp"
#include "kr_core/listen.hpp"
#include "kr_core/msg/control_message.hpp"
#include "kr_link/link_event.hpp"
#include "kr_store/roster_not_saved.hpp"

namespace kr_api {
struct RequestItem;
struct Status;
}  // namespace kr_api
namespace kr_core::gate {
struct Move;
}
namespace kr_link {
class Link;
}

namespace korvaned::engine {

class ProblemList;
namespace guest {
struct GuestRoute;
}
class Waiters;

// One part of the engine. The engine's dispatch tables hand a part the peer messages, worker
// reports, link events and requests they name it for, its step calls the parts in one written
// order, and it waits for their deadlines; a part overrides only what it has.
class Subsystem {
 public:
  virtual ~Subsystem() = default;

  // A control message from `sender`; true when this part took it.
  virtual bool on_peer_message(const kr_core::id::SeatId& /*sender*/,
                               const kr_core::msg::ControlMessage& /*message*/) {
    return false;
  }
  // A worker's report; true when this part took it (it may move from it then).
  virtual bool on_worker_event(WorkerEvent& /*event*/) { return false; }
  // A link event; true when this part took it (it may move from it then).
  virtual bool on_link_event(kr_link::LinkEvent& /*event*/) { return false; }
  // The periodic step at `now`.
  virtual void step(std::uint64_t /*now*/) {}
  // When this part wants its next step; none: no time of its own.
  virtual std::optional<std::uint64_t> deadline() const { return std::nullopt; }
  // A request; true when this part answered it or parked its requester.
  virtual bool answer(kr_api::RequestItem& /*item*/) { return false; }
  // Fills the members of the status report that are this part's.
  virtual void fill_status(kr_api::Status& /*out*/) {}
};

}  // namespace korvaned::engine
