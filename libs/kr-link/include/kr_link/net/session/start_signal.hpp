#pragma once
// The session's word to its receive tasks that the connection is registered and its Up was
// sent: until then they hold what they read. Opened at most once; a session that ends without
// opening it drops it, and every waiter learns that too.

#include <asio/awaitable.hpp>

#include <memory>
#include <mutex>

#include "kr_link/net/transport_names.hpp"
#include "kr_rt/signal.hpp"

namespace kr_link::net::session {

class StartSignal {
 public:
  static std::shared_ptr<StartSignal> make() { return std::make_shared<StartSignal>(); }

  // The connection is registered: every waiter goes on.
  void open();
  // The session ends without registering: every waiter ends.
  void drop();
  // True once opened, false once dropped.
  asio::awaitable<bool> wait();

 private:
  enum class State { Waiting, Open, Dropped };
  std::mutex mu_;
  State state_ = State::Waiting;
  kr_rt::Signal changed_;
};

}  // namespace kr_link::net::session
