#pragma once

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include <atomic>
#include <cstddef>

#include "kr_api/server.hpp"
#include "kr_rt/signal.hpp"

namespace kr_api::server {

// The accept loop's count of connections being served, and the wake-up when one ends.
struct Slots {
  std::atomic<std::size_t> active{0};
  kr_rt::Signal freed;
};

// Serves one connection: one request line in, one answer line out, then closes it. Ends by
// giving its slot back.
asio::awaitable<void> serve_connection(asio::local::stream_protocol::socket socket,
                                       RequestSender queue, Log log, Options options,
                                       std::shared_ptr<Slots> slots);

}  // namespace kr_api::server
