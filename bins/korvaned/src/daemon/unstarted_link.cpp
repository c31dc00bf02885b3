#include "daemon/unstarted_link.hpp"

#include "kr_rt/queue.hpp"

namespace korvaned::daemon {

kr_link::LinkEventReceiver closed_link_events() {
  auto [tx, rx] = kr_rt::make_unbounded_queue<kr_link::LinkEvent>();
  return std::move(rx);
}

}  // namespace korvaned::daemon
