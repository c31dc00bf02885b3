#pragma once

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

#include "kr_api/server.hpp"
#include "kr_rt/signal.hpp"

namespace kr_api::server {

// A connection that has sent nothing yet: its strand, and its socket once it reads (touched on
// that strand only; the close of make_room is posted after the connection's start, so it finds
// the socket set).
struct Quiet {
  asio::any_io_executor strand;
  asio::local::stream_protocol::socket* socket = nullptr;
};

// The accept loop's count of connections being served, the wake-up when one ends, and the
// connections that have sent nothing yet, oldest first.
struct Slots {
  std::atomic<std::size_t> active{0};
  kr_rt::Signal freed;
  std::mutex mutex;
  std::list<std::shared_ptr<Quiet>> quiet;

  void add_quiet(std::shared_ptr<Quiet> q);
  // Takes `q` off the list, on its strand: it spoke or it ends.
  void leave_quiet(const std::shared_ptr<Quiet>& q);
  // Closes the oldest connection that has sent nothing, so that its slot comes free; false when
  // every connection has spoken. `self` is this, kept alive until the close has run.
  static bool make_room(const std::shared_ptr<Slots>& self);
};

// Serves one connection on the strand of `quiet`, which the accept loop put on the quiet list:
// one request line in, one answer line out, then closes it. Ends by giving its slot back.
asio::awaitable<void> serve_connection(asio::local::stream_protocol::socket socket,
                                       RequestSender queue, Log log, Options options,
                                       std::shared_ptr<Slots> slots, std::shared_ptr<Quiet> quiet);

}  // namespace kr_api::server
