#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "kr_bt/bluez.hpp"
#include "kr_sys/sim/bluetooth.hpp"
#include "kr_sys/sim/idle_clock.hpp"
#include "kr_sys/sim/session_lock.hpp"
#include "kr_test/log_lines.hpp"
#include "recording_input.hpp"
#include "workers/bluetooth.hpp"
#include "workers/clipboard.hpp"
#include "workers/idle.hpp"
#include "workers/lock.hpp"
#include "workers/pace.hpp"
#include "workers/start.hpp"

namespace korvaned::workers {
namespace {

using namespace std::chrono_literals;
using engine::WorkerEvent;
using engine::worker::LockDone;
using kr_core::id::SeatId;
using kr_sys::SessionLockState;
using kr_sys::sim::SimIdleClock;
using kr_sys::sim::SimSessionLock;

// Generous: the machine is shared and loaded; only an answer that never comes fails.
constexpr auto kAnswerLimit = 20s;

SeatId seat(std::uint8_t b) {
  SeatId::Bytes bytes{};
  bytes.fill(b);
  return SeatId(bytes);
}

// The next LockDone; other workers' reports on the way are passed over.
LockDone next_lock_done(kr_rt::Receiver<WorkerEvent>& events) {
  const auto limit = std::chrono::steady_clock::now() + kAnswerLimit;
  for (;;) {
    auto got = events.recv_until(limit);
    if (!got) {
      ADD_FAILURE() << "no LockDone came";
      return {};
    }
    if (auto* done = std::get_if<LockDone>(&*got)) return std::move(*done);
  }
}

// A display source with one fixed answer.
class FixedDisplays final : public DisplaySource {
 public:
  DisplayReading list() override { return engine::worker::DisplayList::Displays{}; }
};

struct LockRig {
  SimSessionLock session;
  std::pair<kr_rt::Sender<WorkerEvent>, kr_rt::Receiver<WorkerEvent>> events =
      kr_rt::make_unbounded_queue<WorkerEvent>();
  std::optional<kr_rt::Sender<LockRequest>> requests;
  std::thread thread;

  explicit LockRig(LockTimings timings) {
    auto [tx, rx] = kr_rt::make_unbounded_queue<LockRequest>();
    requests = std::move(tx);
    thread = std::thread([this, rx = std::move(rx), timings]() mutable {
      run_lock(std::move(rx), session, events.first, timings);
    });
  }
  ~LockRig() {
    requests.reset();  // the engine drops its sender: the thread ends
    thread.join();
  }
};

TEST(LockWorker, OutcomesOfOneAttempt) {
  enum class Want { Locked, NotConfirmed, Failed };
  struct Case {
    std::string_view name;
    std::optional<std::string> error;
    SessionLockState state;
    std::optional<int> reads_until_locked;
    Want want;
  };
  const Case cases[] = {
      {"already locked", std::nullopt, SessionLockState::Locked, std::nullopt, Want::Locked},
      {"locks after a few looks", std::nullopt, SessionLockState::Unlocked, 3, Want::Locked},
      {"never shows as locked", std::nullopt, SessionLockState::Unlocked, std::nullopt,
       Want::NotConfirmed},
      {"cannot tell throughout", std::nullopt, SessionLockState::CannotTell, std::nullopt,
       Want::NotConfirmed},
      {"lock refused", std::string("logind did not lock this computer: denied"),
       SessionLockState::Unlocked, std::nullopt, Want::Failed},
  };
  const LockTimings timings{10ms, 300ms};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LockRig rig(timings);
    rig.session.fail_with(c.error);
    rig.session.set_state(c.state);
    if (c.reads_until_locked) rig.session.locks_after_reads(*c.reads_until_locked);
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(rig.requests->try_send(LockRequest{seat(7)}).ok());
    LockDone done = next_lock_done(rig.events.second);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_EQ(done.askers.size(), 1u);
    EXPECT_EQ(done.askers[0], std::optional<SeatId>(seat(7)));
    switch (c.want) {
      case Want::Locked:
        ASSERT_TRUE(done.outcome.ok());
        EXPECT_FALSE(done.outcome.value());
        break;
      case Want::NotConfirmed:
        ASSERT_TRUE(done.outcome.ok());
        EXPECT_TRUE(done.outcome.value());
        EXPECT_GE(took, timings.limit);
        break;
      case Want::Failed:
        ASSERT_FALSE(done.outcome.ok());
        EXPECT_EQ(done.outcome.error(), *c.error);
        break;
    }
    EXPECT_EQ(rig.session.locks(), 1);
  }
}

TEST(LockWorker, RequestsDuringAnAttemptShareItsOutcome) {
  LockRig rig(LockTimings{10ms, 500ms});
  rig.session.locks_after_reads(1'000'000);  // the attempt runs its whole watch
  ASSERT_TRUE(rig.requests->try_send(LockRequest{seat(1)}).ok());
  const auto asked = std::chrono::steady_clock::now();
  while (rig.session.locks() == 0 && std::chrono::steady_clock::now() - asked < kAnswerLimit) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(rig.session.locks(), 1);
  for (auto r : {LockRequest{seat(1)}, LockRequest{std::nullopt}, LockRequest{seat(1)},
                 LockRequest{std::nullopt}}) {
    ASSERT_TRUE(rig.requests->try_send(r).ok());
  }
  LockDone done = next_lock_done(rig.events.second);
  const std::vector<std::optional<SeatId>> want{seat(1), std::nullopt};
  EXPECT_EQ(done.askers, want);
  // No second attempt follows for the requests it answered.
  EXPECT_FALSE(rig.events.second.recv_for(700ms).ok());
  EXPECT_EQ(rig.session.locks(), 1);
}

TEST(PaceThread, ElapsedMicroseconds) {
  const Instant start{std::chrono::seconds(1000)};
  struct Case {
    std::chrono::nanoseconds after;
    std::uint64_t want;
  };
  for (Case c : {Case{-5s, 0}, Case{0ns, 0}, Case{999ns, 0}, Case{1000ns, 1},
                 Case{2s + 3'500ns, 2'000'003}}) {
    EXPECT_EQ(elapsed_us(start, start + c.after), c.want) << c.after.count();
  }
}

TEST(PaceThread, DeadlineOnlyForLaterWakeTimes) {
  const Instant start{std::chrono::seconds(10)};
  const Instant now = start + 5ms;
  EXPECT_FALSE(pace_deadline(start, now, 0).has_value());
  EXPECT_FALSE(pace_deadline(start, now, 5000).has_value());  // equal: at once
  auto soon = pace_deadline(start, now, 7000);
  ASSERT_TRUE(soon.has_value());
  EXPECT_EQ(*soon, start + 7ms);
  // A wake time beyond any clock is capped, never wrapped into the past.
  auto far = pace_deadline(start, now, std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(far.has_value());
  EXPECT_GT(*far, now + std::chrono::hours(24 * 365 * 50));
}

struct PaceRig {
  Instant start = std::chrono::steady_clock::now();
  std::shared_ptr<kr_rt::Signal> wake = std::make_shared<kr_rt::Signal>();
  std::optional<kr_rt::Sender<std::uint64_t>> times;
  std::thread thread;

  PaceRig() {
    auto [tx, rx] = kr_rt::make_unbounded_queue<std::uint64_t>();
    times = std::move(tx);
    thread = std::thread(
        [rx = std::move(rx), s = start, w = wake]() mutable { run_pace(std::move(rx), s, w); });
  }
  ~PaceRig() {
    times.reset();
    thread.join();
  }
  std::uint64_t now_us() const { return elapsed_us(start, std::chrono::steady_clock::now()); }
  bool woken() { return wake->wait_until(std::chrono::steady_clock::now() + kAnswerLimit); }
};

TEST(PaceThread, WakesAtTheWakeTimeAndAtOnceForPastOnes) {
  PaceRig rig;
  const std::uint64_t at = rig.now_us() + 150'000;
  ASSERT_TRUE(rig.times->try_send(at).ok());
  ASSERT_TRUE(rig.woken());
  EXPECT_GE(rig.now_us(), at);  // never early
  ASSERT_TRUE(rig.times->try_send(0).ok());
  ASSERT_TRUE(rig.woken());
}

TEST(PaceThread, OnlyTheLastQueuedWakeTimeCountsAfterTheCurrentSleep) {
  PaceRig rig;
  const std::uint64_t first = rig.now_us() + 300'000;
  ASSERT_TRUE(rig.times->try_send(first).ok());
  // Once the thread has taken `first` it looks for later wishes only after sleeping toward it;
  // a busy machine may leave `first` queued for a while, so wait until it is taken.
  const auto sent = std::chrono::steady_clock::now();
  while (rig.times->size() != 0 && std::chrono::steady_clock::now() - sent < kAnswerLimit) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(rig.times->size(), 0u);
  std::this_thread::sleep_for(50ms);  // past the thread's look for later wishes
  const std::uint64_t last = first + 200'000;
  for (std::uint64_t t : std::initializer_list<std::uint64_t>{first + 3'600'000'000, 1, last}) {
    ASSERT_TRUE(rig.times->try_send(t).ok());
  }
  ASSERT_TRUE(rig.woken());
  EXPECT_GE(rig.now_us(), first);
  ASSERT_TRUE(rig.woken());  // one wake-up for the three, at `last`, not an hour later
  EXPECT_GE(rig.now_us(), last);
  EXPECT_FALSE(rig.wake->wait_until(std::chrono::steady_clock::now() + 300ms));
}

std::set<std::string> own_thread_names() {
  std::set<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  return names;
}

TEST(StartWorkers, ThreadsRunUnderTheirNamesAndAnswer) {
  auto session = std::make_shared<SimSessionLock>();
  session->set_state(SessionLockState::Locked);
  auto ends = start_workers(
      WorkerInputs{std::chrono::steady_clock::now(), session, std::make_shared<SimIdleClock>(),
                   std::make_shared<FixedDisplays>(), std::make_shared<testing::RecordingInput>()});
  // Each thread names itself as it begins.
  const auto limit = std::chrono::steady_clock::now() + kAnswerLimit;
  auto names = own_thread_names();
  while (!(names.contains("korvaned-lock") && names.contains("kd-capture") &&
           names.contains("korvaned-panel") && names.contains("kd-displays") &&
           names.contains("kd-bluetooth") && names.contains("korvaned-pace") &&
           names.contains("korvaned-idle")) &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(5ms);
    names = own_thread_names();
  }
  EXPECT_TRUE(names.contains("korvaned-lock"));
  EXPECT_TRUE(names.contains("kd-capture"));
  EXPECT_TRUE(names.contains("korvaned-panel"));
  EXPECT_TRUE(names.contains("kd-displays"));
  EXPECT_TRUE(names.contains("kd-bluetooth"));
  EXPECT_TRUE(names.contains("korvaned-pace"));
  EXPECT_TRUE(names.contains("korvaned-idle"));
  ASSERT_TRUE(ends.lock.try_send(LockRequest{}).ok());
  LockDone done = next_lock_done(ends.events);
  ASSERT_EQ(done.askers.size(), 1u);
  EXPECT_FALSE(done.askers[0].has_value());
  ASSERT_TRUE(ends.pacer.times.has_value());
  ASSERT_TRUE(ends.pacer.times->try_send(0).ok());
  EXPECT_TRUE(ends.pacer.wake->wait_until(std::chrono::steady_clock::now() + kAnswerLimit));
}

TEST(StartWorkers, ARefusedThreadIsLoggedAndTheOthersRun) {
  const std::error_code again = std::make_error_code(std::errc::resource_unavailable_try_again);
  const std::string detail = again.message();
  struct Case {
    std::string refused;
    kr_rt::log::Level level;
    std::string line;
  };
  const Case cases[] = {
      {"korvaned-lock", kr_rt::log::Level::warn,
       "locking could not get a thread of its own (" + detail + ")"},
      {"korvaned-capture", kr_rt::log::Level::error,
       "keyboard capture could not start its thread (" + detail +
           "); moves will be refused. Restart korvaned, and report this with the log"},
      {"korvaned-panel", kr_rt::log::Level::error,
       "the monitor writer could not start its thread (" + detail +
           "); monitor switches will time out. Restart korvaned, and report this with the log"},
      {"korvaned-displays", kr_rt::log::Level::warn,
       "the displays could not be read on a thread of their own (" + detail + ")"},
      {"korvaned-bluetooth", kr_rt::log::Level::error,
       "the Bluetooth thread could not start (" + detail +
           "): the headset will not follow the keyboard. Restart korvaned, and report this with "
           "the log"},
      {"korvaned-clipboard", kr_rt::log::Level::error,
       "the clipboard could not start its thread (" + detail +
           "); the clipboard stays on each computer. Restart korvaned, and report this with the "
           "log"},
      {"korvaned-pace", kr_rt::log::Level::warn,
       "no thread to pace the pointer (" + detail +
           "): a report that must wait its turn leaves on the runtime's timer, a millisecond or "
           "more later"},
      {"korvaned-idle", kr_rt::log::Level::warn,
       "the thread that asks when this computer was last used could not start (" + detail +
           "): sound cannot follow the computer used last"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    engine::testing::LogLines logs;
    const Spawner refuse_one =
        [&](std::string name,
            std::function<void()> body) -> kr_core::Result<std::thread, kr_rt::ThreadSpawnError> {
      if (name == c.refused) return kr_core::Err{kr_rt::ThreadSpawnError{again}};
      return kr_rt::spawn_named(std::move(name), std::move(body));
    };
    auto session = std::make_shared<SimSessionLock>();
    session->set_state(SessionLockState::Locked);
    WorkerInputs inputs{std::chrono::steady_clock::now(), session, std::make_shared<SimIdleClock>(),
                        std::make_shared<FixedDisplays>(),
                        std::make_shared<testing::RecordingInput>()};
    inputs.clipboard = std::make_shared<UnavailableClipboardFactory>("no clipboard in this test");
    auto ends = start_workers(std::move(inputs), refuse_one);
    EXPECT_TRUE(logs.has(c.level, c.line));
    const bool lock_runs = c.refused != "korvaned-lock";
    // The refused thread's queue has no receiver: the engine's send fails at once.
    EXPECT_EQ(ends.lock.try_send(LockRequest{}).ok(), lock_runs);
    if (lock_runs) next_lock_done(ends.events);
    EXPECT_EQ(ends.pacer.times.has_value(), c.refused != "korvaned-pace");
    if (ends.pacer.times) {
      ASSERT_TRUE(ends.pacer.times->try_send(0).ok());
      EXPECT_TRUE(ends.pacer.wake->wait_until(std::chrono::steady_clock::now() + kAnswerLimit));
    }
    EXPECT_EQ(ends.displays.try_send(kr_core::Unit{}).ok(), c.refused != "korvaned-displays");
    EXPECT_EQ(ends.capture->send(engine::capture::ShakeWatch{}), c.refused != "korvaned-capture");
    EXPECT_EQ(ends.panel->send(engine::panel::Read{}), c.refused != "korvaned-panel");
    EXPECT_EQ(ends.idle.try_send(kr_core::Unit{}).ok(), c.refused != "korvaned-idle");
    EXPECT_EQ(ends.bluetooth.try_send(BluetoothRequest{}).ok(), c.refused != "korvaned-bluetooth");
    // The engine is told why the Bluetooth thread is missing, for the answers it gives then.
    EXPECT_EQ(ends.bluetooth_failed, c.refused == "korvaned-bluetooth"
                                         ? std::optional<std::string>(detail)
                                         : std::nullopt);
    EXPECT_EQ(ends.clipboard->send(engine::clip::WriteText{{}, "x"}),
              c.refused != "korvaned-clipboard");
  }
}

// Makes the BlueZ backend over a scripted Bluetooth service.
class SimBluezFactory final : public kr_bt::BtFactory {
 public:
  explicit SimBluezFactory(std::shared_ptr<kr_sys::sim::SimBluetooth> bus) : bus_(std::move(bus)) {}
  std::unique_ptr<kr_bt::BtBackend> make() override { return kr_bt::bluez::new_backend(bus_); }

 private:
  std::shared_ptr<kr_sys::sim::SimBluetooth> bus_;
};

TEST(BluetoothThread, AnswersEachRequestUnderItsNumberInTheEnginesTerms) {
  kr_sys::BluetoothState state;
  state.adapter_uuids = {kr_bt::bluez::kAudioSink};
  kr_sys::PairedDevice headset{
      "Headset", "AA:BB:CC:DD:EE:01", true, "/hci0/dev_1", {kr_bt::bluez::kAudioSink}};
  kr_sys::PairedDevice phone{
      "Phone", "AA:BB:CC:DD:EE:02", false, "/hci0/dev_2", {kr_bt::bluez::kAudioSource}};
  state.devices = {headset, phone};
  auto bus = std::make_shared<kr_sys::sim::SimBluetooth>(state);
  auto [events_tx, events_rx] = kr_rt::make_unbounded_queue<WorkerEvent>();
  auto [tx, rx] = kr_rt::make_unbounded_queue<BluetoothRequest>();
  std::thread thread([rx = std::move(rx), events = events_tx, bus]() mutable {
    run_bluetooth(std::move(rx), std::make_shared<SimBluezFactory>(bus), events);
  });
  const kr_core::BtAddr address = *kr_core::BtAddr::parse("AA:BB:CC:DD:EE:01");
  struct Case {
    BluetoothRequest asked;
    kr_core::Result<std::string, std::string> outcome;
  };
  const Case cases[] = {
      {{7, BluetoothAsk::Devices, 0, std::nullopt, "", false, false}, std::string{}},
      {{8, BluetoothAsk::Headset, 0, address, "", false, false}, std::string("connected here")},
      {{9, BluetoothAsk::Headset, 2, address, "", false, false}, std::string{}},
      {{10, BluetoothAsk::Headset, 0, address, "", false, false},
       std::string("not connected here")},
      {{11, BluetoothAsk::Headset, 5, address, "", false, false},
       kr_core::Err{std::string("the headset request 5 is not known")}},
      {{0xFFFF'FFFF'FFFF'FFFF, BluetoothAsk::Device, 0, std::nullopt, "phone", true, false},
       kr_core::Err{std::string("Phone streams its sound to computers, which this one takes only "
                                "with the phone receiver on: run `korvane bluetooth receiver "
                                "on`")}},
      // The refresh carries the receiver setting.
      {{12, BluetoothAsk::Receiver, 0, std::nullopt, "", false, true},
       std::string("these can play their sound on this computer now, from their own Bluetooth "
                   "menu or with `korvane bluetooth connect <name>`: Phone")},
      {{13, BluetoothAsk::Receiver, 0, std::nullopt, "", false, true}, std::string{}},
  };
  for (const auto& c : cases) ASSERT_TRUE(tx.try_send(c.asked).ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked.number);
    auto got = events_rx.recv_for(kAnswerLimit);
    ASSERT_TRUE(got.ok());
    auto* report = std::get_if<engine::worker::BluetoothReport>(&*got);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->number, c.asked.number);
    EXPECT_EQ(static_cast<std::uint8_t>(report->kind), static_cast<std::uint8_t>(c.asked.ask));
    EXPECT_EQ(report->request_kind, c.asked.kind);
    ASSERT_EQ(report->outcome.ok(), c.outcome.ok());
    EXPECT_EQ(report->outcome.ok() ? report->outcome.value() : report->outcome.error(),
              c.outcome.ok() ? c.outcome.value() : c.outcome.error());
    if (c.asked.ask == BluetoothAsk::Devices) {
      const std::vector<engine::worker::BluetoothDevice> want = {
          {"Headset", address, true, false},
          {"Phone", *kr_core::BtAddr::parse("AA:BB:CC:DD:EE:02"), false, true}};
      EXPECT_EQ(report->devices, want);
    }
  }
  { auto last = std::move(tx); }
  thread.join();
}

struct IdleRig {
  Instant start = std::chrono::steady_clock::now();
  SimIdleClock clock;
  std::shared_ptr<IdleRecord> record = std::make_shared<IdleRecord>();
  std::optional<kr_rt::Sender<kr_core::Unit>> wakes;
  std::thread thread;

  explicit IdleRig(IdleTimings timings) {
    auto [tx, rx] = kr_rt::make_unbounded_queue<kr_core::Unit>();
    wakes = std::move(tx);
    thread = std::thread([this, rx = std::move(rx), timings]() mutable {
      run_idle(std::move(rx), start, record, clock, timings);
    });
  }
  ~IdleRig() {
    wakes.reset();
    thread.join();
  }
  std::uint64_t now_ms() const { return elapsed_ms(start, std::chrono::steady_clock::now()); }
  // Asks for readings for `for_ms`, waking the thread when it may rest.
  void want(std::uint64_t for_ms) {
    const std::uint64_t now = now_ms();
    if (want_idle_readings(*record, now, now + for_ms)) {
      ASSERT_TRUE(wakes->try_send(kr_core::Unit{}).ok());
    }
  }
  // Waits until `done` holds of the record.
  template <class F>
  bool until(F done) {
    const auto limit = std::chrono::steady_clock::now() + kAnswerLimit;
    while (std::chrono::steady_clock::now() < limit) {
      {
        std::lock_guard lock(record->mu);
        if (done(*record)) return true;
      }
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
};

TEST(IdleWorker, AnEngineThatNeverAsksNeverReads) {
  IdleRig rig(IdleTimings{10ms, 20ms});
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(rig.clock.calls(), 0);
}

TEST(IdleWorker, ReadsWhileWantedAndOnlyWakesARestingThread) {
  IdleRig rig(IdleTimings{10ms, std::chrono::hours(1)});
  rig.clock.answer(std::chrono::nanoseconds(1'500'000'000));
  rig.want(60'000);
  ASSERT_TRUE(rig.until([](IdleRecord& r) { return r.last.has_value(); }));
  {
    std::lock_guard lock(rig.record->mu);
    EXPECT_EQ(rig.record->last->idle, std::chrono::nanoseconds(1'500'000'000));
    EXPECT_FALSE(rig.record->last_error.has_value());
  }
  // While it polls, asking for longer needs no wake message.
  EXPECT_FALSE(want_idle_readings(*rig.record, rig.now_ms(), rig.now_ms() + 120'000));
  std::lock_guard lock(rig.record->mu);
  EXPECT_GE(rig.record->wanted_until_ms, 120'000u);
}

TEST(IdleWorker, TheEnginesHandleWakesTheRestingThreadAndGivesTheLastInputTime) {
  // Each wait is an hour: the thread reads once, and only because it was woken.
  IdleRig rig(IdleTimings{std::chrono::hours(1), std::chrono::hours(1)});
  WorkerIdleWatch watch(rig.record, *rig.wakes);
  EXPECT_EQ(watch.last_input_ms(), std::nullopt);
  rig.clock.answer(std::chrono::nanoseconds(1'500'000'000));  // used 1.5 s before the reading
  watch.keep_until(rig.now_ms(), rig.now_ms() + 60'000);
  ASSERT_TRUE(rig.until([](IdleRecord& r) { return r.last.has_value(); }));
  std::uint64_t read_at = 0;
  {
    std::lock_guard lock(rig.record->mu);
    read_at = rig.record->last->read_at_ms;
  }
  EXPECT_EQ(watch.last_input_ms(), read_at > 1500 ? read_at - 1500 : 0);
  // Input further back than the engine's start counts from the start.
  {
    std::lock_guard lock(rig.record->mu);
    rig.record->last->idle = std::chrono::hours(2);
  }
  EXPECT_EQ(watch.last_input_ms(), 0u);
  EXPECT_EQ(rig.clock.calls(), 1);
}

TEST(IdleWorker, EachErrorIsLoggedOnceUntilItChangesOrAReadingSucceeds) {
  engine::testing::LogLines logs;
  IdleRig rig(IdleTimings{5ms, std::chrono::hours(1)});
  rig.clock.answer(std::chrono::nanoseconds(7'000'000));
  rig.want(60'000);
  ASSERT_TRUE(rig.until([](IdleRecord& r) { return r.last.has_value(); }));
  const std::string said =
      "this computer cannot say when it was last used, so sound cannot follow it: ";
  rig.clock.answer(kr_core::Err{std::string("no session")});
  const int before = rig.clock.calls();
  ASSERT_TRUE(rig.until([](IdleRecord& r) { return r.last_error.has_value(); }));
  while (rig.clock.calls() < before + 5) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(logs.count(kr_rt::log::Level::info, said + "no session"), 1);
  {
    // A failed reading keeps the last good one.
    std::lock_guard lock(rig.record->mu);
    ASSERT_TRUE(rig.record->last.has_value());
    EXPECT_EQ(rig.record->last->idle, std::chrono::nanoseconds(7'000'000));
  }
  rig.clock.answer(std::chrono::nanoseconds(1));
  ASSERT_TRUE(rig.until([](IdleRecord& r) { return !r.last_error.has_value(); }));
  rig.clock.answer(kr_core::Err{std::string("no session")});
  ASSERT_TRUE(rig.until([](IdleRecord& r) { return r.last_error.has_value(); }));
  EXPECT_EQ(logs.count(kr_rt::log::Level::info, said + "no session"), 2);
}

}  // namespace
}  // namespace korvaned::workers
