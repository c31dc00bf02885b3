#include "kr_api/client/ctrl_c.hpp"

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "kr_sys/process.hpp"
#include "kr_sys/thread_name.hpp"

namespace kr_api::client {
namespace {

// The start report: none once the thread listens, else why it cannot.
using Report = std::optional<std::string>;

// Sets the flag at each signal and waits for the next.
void arm(asio::signal_set& signals, const CtrlCFlag& flag) {
  signals.async_wait([&signals, flag](const std::error_code& ec, int) {
    if (ec) return;
    flag->exchange(true);
    arm(signals, flag);
  });
}

void ctrl_c_thread(std::promise<Report> report, CtrlCFlag flag) {
  (void)kr_sys::set_thread_name("ctrl-c");
  try {
    asio::io_context context(1);
    asio::signal_set signals(context);
    std::error_code ec;
    for (auto stop : {kr_sys::StopSignal::interrupt, kr_sys::StopSignal::terminate,
                      kr_sys::StopSignal::hangup}) {
      signals.add(kr_sys::stop_signal_number(stop), ec);
      if (ec) {
        report.set_value(ec.message());
        return;
      }
    }
    arm(signals, flag);
    report.set_value(std::nullopt);
    context.run();
  } catch (const std::exception& e) {
    // Only before the report can the caller still hear of it; later the watch just stops.
    try {
      report.set_value(std::string(e.what()));
    } catch (const std::future_error&) {
    }
  }
}

}  // namespace

kr_core::Result<CtrlCFlag, ClientError> watch_ctrl_c() {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::promise<Report> promise;
  std::future<Report> report = promise.get_future();
  try {
    std::thread(ctrl_c_thread, std::move(promise), flag).detach();
  } catch (const std::system_error& e) {
    return kr_core::Err{ClientError::io(std::string("cannot watch for Ctrl+C: ") + e.what())};
  }
  try {
    Report got = report.get();
    if (got) return kr_core::Err{ClientError::io("cannot watch for Ctrl+C: " + *got)};
  } catch (const std::future_error&) {
    return kr_core::Err{ClientError::io("cannot watch for Ctrl+C")};
  }
  return flag;
}

bool pause_unless_ctrl_c(const CtrlCFlag& flag, std::chrono::milliseconds length) {
  const auto end = std::chrono::steady_clock::now() + length;
  for (;;) {
    if (flag->load()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(end - now, kPauseStep));
  }
}

}  // namespace kr_api::client
