#include "kr_link/net/session/start_signal.hpp"

namespace kr_link::net::session {

void StartSignal::open() {
  {
    std::lock_guard l(mu_);
    if (state_ != State::Waiting) return;
    state_ = State::Open;
  }
  changed_.notify_all();
}

void StartSignal::drop() {
  {
    std::lock_guard l(mu_);
    if (state_ != State::Waiting) return;
    state_ = State::Dropped;
  }
  changed_.notify_all();
}

asio::awaitable<bool> StartSignal::wait() {
  for (;;) {
    auto seen = changed_.count();
    {
      std::lock_guard l(mu_);
      if (state_ != State::Waiting) co_return state_ == State::Open;
    }
    co_await changed_.async_wait_past(seen, kr_rt::Signal::TimePoint::max());
  }
}

}  // namespace kr_link::net::session
