#pragma once
// A parked completion handler of a wait: completed from any thread, it runs on the waiter's
// own executor, with that executor's work counted until then.

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>

#include <utility>

namespace kr_link::quic::detail {

struct WaitOp {
  virtual ~WaitOp() = default;
  virtual void complete() = 0;
};

template <class Handler>
struct WaitOpImpl : WaitOp {
  WaitOpImpl(Handler h, const asio::any_io_executor& fallback)
      : handler(std::move(h)),
        work(asio::prefer(asio::get_associated_executor(handler, fallback),
                          asio::execution::outstanding_work.tracked)) {}
  void complete() override {
    asio::post(work, [h = std::move(handler)]() mutable {
      // The wait is over: its cancellation handler, which points at the waited-on object,
      // must not outlive it. This runs where the waiter's cancellations are emitted.
      auto slot = asio::get_associated_cancellation_slot(h);
      if (slot.is_connected()) slot.clear();
      std::move(h)();
    });
  }
  Handler handler;
  decltype(asio::prefer(asio::get_associated_executor(std::declval<Handler&>(),
                                                      std::declval<const asio::any_io_executor&>()),
                        asio::execution::outstanding_work.tracked)) work;
};

}  // namespace kr_link::quic::detail
