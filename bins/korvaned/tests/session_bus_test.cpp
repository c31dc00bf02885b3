// The session thread and the logind session lock against a private bus with dbusmock's logind.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "kr_sys/session_notices.hpp"
#include "kr_test/log_lines.hpp"
#include "kr_test/logind_mock.hpp"
#include "kr_test/private_bus_test.hpp"
#include "workers/lock.hpp"
#include "workers/session.hpp"

namespace korvaned::workers {
namespace {

using namespace std::chrono_literals;

// Generous: the machine is shared and loaded; only what never happens fails.
constexpr auto kLimit = 30s;

class SessionBusTest : public kr_test::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ::setenv("XDG_SESSION_ID", "c1", 1);
    ASSERT_TRUE(korvaned_test::start_logind(*bus_));
  }

  std::string inhibitors() { return korvaned_test::inhibitors(*bus_); }
  bool inhibitors_become(const std::string& expected) {
    if (korvaned_test::inhibitors_become(*bus_, expected)) return true;
    ADD_FAILURE() << "inhibitors are\n" << inhibitors() << "not\n" << expected;
    return false;
  }
  void emit(const std::string& signal, bool value) {
    EXPECT_EQ(korvaned_test::emit_logind(*bus_, signal, value), "");
  }
  // Replaces the session's Lock method with `code` run by the mock.
  void session_lock_does(const std::string& code) {
    EXPECT_EQ(python(std::string(korvaned_test::kLogindSession) +
                     ".AddMethod('org.freedesktop.login1.Session', "
                     "'Lock', '', '', " +
                     code + ", dbus_interface='org.freedesktop.DBus.Mock')"),
              "");
  }
};

using korvaned_test::kShutdownHeld;
using korvaned_test::kSleepHeld;

// Runs the session thread on its own logind connection; joined at the end.
struct SessionThread {
  kr_rt::Receiver<power::DaemonEvent> events;
  std::shared_ptr<kr_input::SessionLockCell> locked =
      std::make_shared<kr_input::SessionLockCell>(0);
  std::thread thread;

  explicit SessionThread(SessionTimings timings = {})
      : SessionThread(kr_rt::make_unbounded_queue<power::DaemonEvent>(), timings) {}
  SessionThread(std::pair<power::DaemonEvents, kr_rt::Receiver<power::DaemonEvent>> queue,
                SessionTimings timings)
      : events(std::move(queue.second)) {
    auto notices = kr_sys::open_session_notices();
    EXPECT_TRUE(notices) << notices.error();
    if (!notices) return;
    thread = std::thread([n = std::shared_ptr<kr_sys::SessionNotices>(std::move(*notices)),
                          sender = std::move(queue.first), cell = locked, timings]() mutable {
      run_session(*n, std::move(sender), cell, timings);
    });
  }
  ~SessionThread() {
    { auto gone = std::move(events); }
    if (thread.joinable()) thread.join();
  }
  power::DaemonEvent next() {
    auto got = events.recv_for(kLimit);
    if (!got) {
      ADD_FAILURE() << "no notice reached the engine";
      return power::Woke{};
    }
    return std::move(*got);
  }
};

TEST_F(SessionBusTest, SleepWakeAndShutdownWaitForTheEngineAndReleaseTheirInhibitors) {
  SessionThread session;
  ASSERT_TRUE(inhibitors_become(kShutdownHeld + kSleepHeld));

  emit("PrepareForSleep", true);
  auto sleep = session.next();
  auto* asleep = std::get_if<power::Sleep>(&sleep);
  ASSERT_NE(asleep, nullptr);
  ASSERT_TRUE(asleep->ack.has_value());
  // Held while the engine brings input home, gone once it answers.
  EXPECT_EQ(inhibitors(), kShutdownHeld + kSleepHeld);
  EXPECT_TRUE(asleep->ack->send(kr_core::Unit{}));
  EXPECT_TRUE(inhibitors_become(kShutdownHeld));

  emit("PrepareForSleep", false);
  EXPECT_TRUE(std::holds_alternative<power::Woke>(session.next()));
  EXPECT_TRUE(inhibitors_become(kShutdownHeld + kSleepHeld));

  emit("PrepareForShutdown", true);
  auto stop = session.next();
  auto* stopping = std::get_if<power::Stop>(&stop);
  ASSERT_NE(stopping, nullptr);
  EXPECT_EQ(stopping->reason, "Linux is logging out or shutting down");
  ASSERT_TRUE(stopping->ack.has_value());
  // An engine that drops the acknowledgement unanswered lets the shutdown go on as well.
  stopping->ack.reset();
  EXPECT_TRUE(inhibitors_become(kSleepHeld));
}

TEST_F(SessionBusTest, AnUnansweredSleepIsHeldOnlyUpToItsLimit) {
  SessionTimings timings;
  timings.sleep_wait = 300ms;
  SessionThread session(timings);
  ASSERT_TRUE(inhibitors_become(kShutdownHeld + kSleepHeld));
  emit("PrepareForSleep", true);
  auto sleep = session.next();  // kept, acknowledgement and all, unanswered
  ASSERT_TRUE(std::holds_alternative<power::Sleep>(sleep));
  EXPECT_TRUE(inhibitors_become(kShutdownHeld));
}

TEST_F(SessionBusTest, AGoneEngineEndsTheThreadAndEveryInhibitor) {
  auto session = std::make_unique<SessionThread>();
  ASSERT_TRUE(inhibitors_become(kShutdownHeld + kSleepHeld));
  session.reset();  // drops the engine's end and joins the thread
  EXPECT_TRUE(inhibitors_become(""));
}

TEST_F(SessionBusTest, LockNoticesFillTheSessionLockCell) {
  SessionThread session;
  ASSERT_TRUE(inhibitors_become(kShutdownHeld + kSleepHeld));
  auto becomes = [&](std::uint8_t value) {
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while (session.locked->load() != value && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
    return session.locked->load() == value;
  };
  struct Step {
    const char* call;
    std::uint8_t cell;
  };
  const Step steps[] = {
      {"Lock()", 1},
      {"Unlock()", 0},
      {"SetLockedHint(True)", 1},
      {"SetLockedHint(False)", 0},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(python(std::string(korvaned_test::kLogindSession) + "." + step.call), "")
        << step.call;
    EXPECT_TRUE(becomes(step.cell)) << step.call;
  }
}

TEST_F(SessionBusTest, AStartWhileLockedFillsTheCellAtOnce) {
  ASSERT_EQ(python(std::string(korvaned_test::kLogindSession) + ".SetLockedHint(True)"), "");
  SessionThread session;
  const auto until = std::chrono::steady_clock::now() + kLimit;
  while (session.locked->load() != 1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(session.locked->load(), 1);
}

TEST_F(SessionBusTest, LockingThroughLogindGivesEachOutcome) {
  auto lock = kr_sys::open_logind_session_lock();
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_EQ((*lock)->session_locked(), kr_sys::SessionLockState::Unlocked);

  auto [tx, rx] = kr_rt::make_unbounded_queue<LockRequest>();
  auto [events_tx, events_rx] = kr_rt::make_unbounded_queue<engine::WorkerEvent>();
  std::thread worker(
      [&lock, r = std::move(rx), e = events_tx]() mutable { run_lock(std::move(r), **lock, e); });
  auto outcome = [&]() -> kr_core::Result<bool, std::string> {
    EXPECT_TRUE(tx.try_send(LockRequest{}));
    auto got = events_rx.recv_for(kLimit);
    if (!got) return kr_core::Err{std::string("no answer")};
    return std::get<engine::worker::LockDone>(*got).outcome;
  };

  // No lock screen answers: the lock is not confirmed after 2 s.
  auto unconfirmed = outcome();
  ASSERT_TRUE(unconfirmed);
  EXPECT_TRUE(*unconfirmed);

  // A lock screen that shows: locked.
  session_lock_does("'self.UpdateProperties(\"\", {\"LockedHint\": dbus.Boolean(True)})'");
  auto locked = outcome();
  ASSERT_TRUE(locked);
  EXPECT_FALSE(*locked);
  EXPECT_EQ((*lock)->session_locked(), kr_sys::SessionLockState::Locked);

  // logind refuses.
  session_lock_does(
      "'raise dbus.exceptions.DBusException(\"no lock screen here\", "
      "name=\"org.freedesktop.login1.NoLocker\")'");
  auto refused = outcome();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "logind did not lock this computer: no lock screen here");

  { auto gone = std::move(tx); }
  worker.join();
}

TEST(SessionNoBusTest, WithoutABusBothWarningsAreLoggedAndTheThreadEnds) {
  engine::testing::LogLines lines;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/korvane-no-bus", 1);
  auto [tx, rx] = kr_rt::make_unbounded_queue<power::DaemonEvent>();
  run_system_session(tx, nullptr);  // returns: nothing to listen to
  EXPECT_TRUE(lines.has(kr_rt::log::Level::warn,
                        "logind did not register korvaned for sleep notices (no system bus: "));
  EXPECT_TRUE(lines.has(kr_rt::log::Level::warn,
                        "korvaned cannot hear logout and shutdown: no system bus: "));
}

}  // namespace
}  // namespace korvaned::workers
