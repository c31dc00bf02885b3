#pragma once

// The local API server: one accept loop on the endpoint and one task per connection, each
// reading one request line, handing the request to the engine over its queue and writing one
// answer line.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "kr_api/endpoint.hpp"
#include "kr_api/request_item.hpp"

namespace kr_api::server {

// Most connections served at once; further clients wait in the socket's backlog.
inline constexpr std::size_t kMaxConnections = 255;

// Writes one warning.
using Log = std::function<void(const std::string&)>;

struct Options {
  // The length of the seconds in which the read and reply deadlines are counted: one second,
  // except in tests that run the deadlines faster.
  std::chrono::nanoseconds second = std::chrono::seconds(1);
};

// Accepts clients on `acceptor` until it fails for good; no result.
asio::awaitable<void> accept_loop(asio::local::stream_protocol::acceptor acceptor,
                                  RequestSender queue, Log log, Options options = {});

// Starts the accept loop on the endpoint's listening socket.
void spawn(const asio::any_io_executor& executor, Endpoint endpoint, RequestSender queue, Log log,
           Options options = {});

}  // namespace kr_api::server
