#pragma once

// The redial task's host over the link's shared state: one per task, around the computer's
// redial handle.

#include <memory>

#include "kr_core/id.hpp"
#include "net/redial_task.hpp"

namespace kr_link::net {

class LinkShared;
struct RedialHandle;

std::shared_ptr<RedialHost> make_redial_host(std::shared_ptr<LinkShared> link,
                                             kr_core::id::SeatId peer,
                                             std::shared_ptr<RedialHandle> handle);

}  // namespace kr_link::net
