#include "power/interrupt.hpp"

#include <asio/redirect_error.hpp>
#include <asio/signal_set.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdio>
#include <string>
#include <thread>

#include "kr_rt/log.hpp"
#include "kr_rt/named_thread.hpp"
#include "kr_sys/process.hpp"

namespace korvaned::power {

asio::awaitable<void> watch_interrupt(DaemonEvents events) {
  auto executor = co_await asio::this_coro::executor;
  asio::signal_set signals(executor);
  std::error_code ec;
  signals.add(kr_sys::stop_signal_number(kr_sys::StopSignal::interrupt), ec);
  if (ec) co_return;
  signals.add(kr_sys::stop_signal_number(kr_sys::StopSignal::terminate), ec);
  if (ec) co_return;
  const int sig = co_await signals.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  if (sig == kr_sys::stop_signal_number(kr_sys::StopSignal::terminate)) {
    // The system's stop notice: stop in order; whoever sent it decides how long to wait.
    (void)events.try_send(Stop{"Linux is logging out or shutting down", std::nullopt});
    co_return;
  }
  (void)events.try_send(Stop{"interrupted", std::nullopt});
  // Without the thread the orderly stop still runs, only without a limit.
  if (auto thread = kr_rt::spawn_named("korvaned-stop-limit", [] { stop_limit(kStopLimit); })) {
    thread->detach();
  }
}

void stop_limit(std::chrono::seconds limit) {
  std::this_thread::sleep_for(limit);
  kr_rt::log::error("korvaned::power",
                    "korvaned did not stop within " + std::to_string(limit.count()) +
                        " s and ends now; the other computer lets go of what this one sent it "
                        "within 1.5 s");
  std::fflush(nullptr);
  kr_sys::exit_process(1);
}

}  // namespace korvaned::power
