#pragma once

// The body of the thread "korvaned-bluetooth": it serves requests strictly one at a time, in
// the order they came, and hands each answer to the sink with the request's id.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "kr_bt/bt.hpp"
#include "kr_rt/queue.hpp"

namespace kr_bt::worker {

using Request = std::pair<std::uint64_t, BtRequest>;
using ReplySink = std::function<void(BtReply)>;

// The answer to one request.
BtReply serve(BtBackend& backend, std::uint64_t id, const BtRequest& request);

// Makes the backend, then serves until every sender of `requests` is gone.
void run(kr_rt::Receiver<Request> requests, std::unique_ptr<BtFactory> factory, ReplySink sink);

}  // namespace kr_bt::worker
