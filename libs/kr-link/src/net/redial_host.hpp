#pragma once

// The redial task's host over the link's context: one per task, around the computer's
// redial handle.

#include <memory>

#include "kr_core/id.hpp"
#include "net/redial_task.hpp"

namespace kr_link::net {

class LinkContext;
struct RedialHandle;

std::shared_ptr<RedialHost> make_redial_host(std::shared_ptr<LinkContext> link,
                                             kr_core::id::SeatId peer,
                                             std::shared_ptr<RedialHandle> handle);

}  // namespace kr_link::net
