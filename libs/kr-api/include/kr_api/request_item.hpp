#pragma once

#include <chrono>
#include <cstddef>

#include "kr_api/request.hpp"
#include "kr_api/response.hpp"
#include "kr_rt/oneshot.hpp"
#include "kr_rt/queue.hpp"

namespace kr_api {

// Room of the engine's request queue: a full queue makes further requests wait within their
// own reply deadlines instead of growing a backlog.
inline constexpr std::size_t kRequestQueueRoom = 32;

// One entry of the engine's request queue: the request, the instant by which the connection
// stops waiting for its answer, and where the answer goes (at most once).
struct RequestItem {
  Request request;
  std::chrono::steady_clock::time_point deadline;
  kr_rt::OnceSender<Response> reply;
};

using RequestSender = kr_rt::Sender<RequestItem>;
using RequestReceiver = kr_rt::Receiver<RequestItem>;

}  // namespace kr_api
