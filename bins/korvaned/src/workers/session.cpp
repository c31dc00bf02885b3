#include "workers/session.hpp"

#include <optional>
#include <string>

#include "kr_rt/log.hpp"
#include "kr_rt/oneshot.hpp"

namespace korvaned::workers {
namespace {

constexpr const char* kPowerTarget = "korvaned::power";

void warn_no_sleep_notices(const std::string& why) {
  kr_rt::log::warn(kPowerTarget, "logind did not register korvaned for sleep notices (" + why +
                                     "); before a sleep input comes home by the other computer's "
                                     "lease instead");
}
void warn_no_shutdown_notices(const std::string& why) {
  kr_rt::log::warn(kPowerTarget, "korvaned cannot hear logout and shutdown: " + why);
}

// A delay inhibitor for `what`; without one, `warn` says what korvaned cannot hear.
std::unique_ptr<kr_sys::Inhibitor> hold(kr_sys::SessionNotices& notices, const char* what,
                                        const char* why, void (*warn)(const std::string&)) {
  auto held = notices.inhibit(what, "korvaned", why);
  if (!held) {
    warn(held.error());
    return nullptr;
  }
  return std::move(*held);
}

std::unique_ptr<kr_sys::Inhibitor> hold_sleep(kr_sys::SessionNotices& notices) {
  return hold(notices, "sleep", "keyboard and mouse come home before this computer sleeps",
              &warn_no_sleep_notices);
}

std::unique_ptr<kr_sys::Inhibitor> hold_shutdown(kr_sys::SessionNotices& notices) {
  return hold(notices, "shutdown", "korvaned stops in order before this computer shuts down",
              &warn_no_shutdown_notices);
}

// Sends `event` built around a fresh acknowledgement end and waits for the answer, its drop or
// `limit`; a closed queue returns at once. False when the queue is closed.
template <class Make>
bool send_and_wait(power::DaemonEvents& events, Make make, std::chrono::milliseconds limit) {
  auto [ack_tx, ack_rx] = kr_rt::make_oneshot<kr_core::Unit>();
  auto sent = events.try_send(make(std::move(ack_tx)));
  if (!sent) return false;
  (void)ack_rx.recv_for(limit);
  return true;
}

}  // namespace

void run_session(kr_sys::SessionNotices& notices, power::DaemonEvents events,
                 std::shared_ptr<kr_input::SessionLockCell> locked, SessionTimings timings) {
  auto sleep_hold = hold_sleep(notices);
  auto shutdown_hold = hold_shutdown(notices);
  while (!events.is_closed()) {
    auto next = notices.next(timings.look);
    if (!next) {
      kr_rt::log::warn(kPowerTarget,
                       "korvaned no longer hears sleep, logout and shutdown: " + next.error());
      return;
    }
    if (!*next) continue;
    const kr_sys::SessionNotice notice = **next;
    switch (notice.kind) {
      case kr_sys::SessionNoticeKind::PrepareForSleep:
        if (notice.starting) {
          send_and_wait(
              events,
              [](kr_rt::OnceSender<kr_core::Unit> ack) {
                return power::DaemonEvent{power::Sleep{std::move(ack)}};
              },
              timings.sleep_wait);
          sleep_hold.reset();  // the system may sleep now
        } else {
          (void)events.try_send(power::DaemonEvent{power::Woke{}});
          if (!sleep_hold) sleep_hold = hold_sleep(notices);
        }
        break;
      case kr_sys::SessionNoticeKind::PrepareForShutdown:
        if (notice.starting) {
          send_and_wait(
              events,
              [](kr_rt::OnceSender<kr_core::Unit> ack) {
                return power::DaemonEvent{power::Stop{kShutdownReason, std::move(ack)}};
              },
              timings.stop_wait);
          shutdown_hold.reset();
        } else if (!shutdown_hold) {
          // The shutdown was called off: hold the next one back again.
          shutdown_hold = hold_shutdown(notices);
        }
        break;
      case kr_sys::SessionNoticeKind::Lock:
      case kr_sys::SessionNoticeKind::Unlock:
      case kr_sys::SessionNoticeKind::LockedHint:
        if (locked) {
          const bool now_locked =
              notice.kind == kr_sys::SessionNoticeKind::Lock ||
              (notice.kind == kr_sys::SessionNoticeKind::LockedHint && notice.starting);
          locked->store(now_locked ? 1 : 0, std::memory_order_relaxed);
        }
        break;
    }
  }
}

void run_system_session(power::DaemonEvents events,
                        std::shared_ptr<kr_input::SessionLockCell> locked) {
  auto notices = kr_sys::open_session_notices();
  if (!notices) {
    warn_no_sleep_notices(notices.error());
    warn_no_shutdown_notices(notices.error());
    return;
  }
  run_session(**notices, std::move(events), std::move(locked));
}

}  // namespace korvaned::workers
