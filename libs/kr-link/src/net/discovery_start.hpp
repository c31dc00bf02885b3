#pragma once

// What link start runs once the mDNS responder is up: the browse task, the found-computer dial
// gate and the responder-event task, all on the link's executor.

#include <asio/awaitable.hpp>

#include <memory>
#include <string>
#include <vector>

#include "kr_core/id.hpp"
#include "kr_core/result.hpp"
#include "kr_link/discovery/found_service.hpp"
#include "kr_link/discovery/responder.hpp"
#include "kr_link/net/transport_names.hpp"

namespace kr_link::net {

class LinkContext;

// Dials a computer mDNS found, refusing the keys already connected. A computer there that is
// not paired here leaves the service alone for ten minutes; other failures are logged at DEBUG.
asio::awaitable<void> dial_found(std::shared_ptr<LinkContext> link, discovery::FoundService found,
                                 std::vector<kr_core::id::SeatId> connected);

// Starts browsing for other computers with `responder`; `own_fullname` is this computer's
// service. `found` is the map of found computers that the joining side of pairing reads.
kr_core::Status<std::string> start_discovery(const std::shared_ptr<LinkContext>& link,
                                             const std::shared_ptr<discovery::Responder>& responder,
                                             std::string own_fullname,
                                             std::shared_ptr<discovery::FoundServices> found);

}  // namespace kr_link::net
