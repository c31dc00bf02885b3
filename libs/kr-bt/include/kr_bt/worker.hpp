#pragma once

// The body of the thread "korvaned-bluetooth": it serves requests strictly one at a time, in
// the order they came, and hands each answer to the sink with the request's id.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "kr_bt/bt.hpp"

namespace kr_bt::worker {

using Request = std::pair<std::uint64_t, BtRequest>;
// Waits for the next request; none once every sender is gone.
using NextRequest = std::function<std::optional<Request>()>;
using ReplySink = std::function<void(BtReply)>;

// The answer to one request.
BtReply serve(BtBackend& backend, std::uint64_t id, const BtRequest& request);

// Makes the backend, then serves until `next` gives no more requests.
void run(const NextRequest& next, std::shared_ptr<BtFactory> factory, const ReplySink& sink);

}  // namespace kr_bt::worker
