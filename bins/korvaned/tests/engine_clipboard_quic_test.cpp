// The clipboard over real links on loopback: one computer drives a route by hand through its
// own QuicLink; the other runs an engine with its clipboard thread, on an in-memory clipboard or
// on an X server of its own.

#include <gtest/gtest.h>
#include <sodium.h>
#include <asio/ip/udp.hpp>
#include <asio/thread_pool.hpp>

#include <thread>

#include "daemon/x11_clipboard.hpp"
#include "kr_test/engine_fixture.hpp"
#include "kr_test/loopback_computer.hpp"
#include "kr_test/xclip.hpp"
#include "kr_test/xvfb.hpp"
#include "workers/sim_clipboard.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_input::clipboard::ClipContent;

// Waits until the in-memory clipboard holds `want`.
bool clipboard_reaches(workers::SimClipboardCell& cell, const ClipContent& want) {
  const auto until = std::chrono::steady_clock::now() + kLimit;
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard lock(cell.mutex);
      if (cell.content == want) return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Two computers on loopback: the host drives routes by hand; the guest runs an engine whose
// clipboard thread works on the clipboard the factory makes.
struct ClipboardPair {
  asio::thread_pool pool{2};
  LoopbackComputer host{"desk"};
  LoopbackComputer guest{"laptop"};
  std::pair<kr_rt::Sender<WorkerEvent>, kr_rt::Receiver<WorkerEvent>> workers =
      kr_rt::make_unbounded_queue<WorkerEvent>();
  std::pair<kr_rt::Sender<power::DaemonEvent>, kr_rt::Receiver<power::DaemonEvent>> daemon =
      kr_rt::make_unbounded_queue<power::DaemonEvent>();
  std::unique_ptr<Engine> engine;
  std::thread clipboard_thread;
  std::thread runner;
  asio::io_context io;

  bool start(std::shared_ptr<workers::ClipboardFactory> factory) {
    guest.pair_with(host, std::nullopt);
    if (!guest.start(pool.get_executor())) return false;
    host.pair_with(guest, guest.link->listen_addr()->port());
    if (!host.start(pool.get_executor()) || !host.next<kr_link::event::Up>()) return false;
    auto clip_requests = kr_rt::make_unbounded_queue<ClipboardRequest>();
    auto slot = std::make_shared<ImageSlot>();
    clipboard_thread = std::thread(
        [rx = std::move(clip_requests.second), events = workers.first, slot, factory]() mutable {
          workers::run_clipboard(std::move(rx), *factory, events, slot);
        });
    EngineParts parts;
    parts.clock = std::make_shared<kr_rt::ManualClock>(1000);
    parts.own_id = guest.key;
    parts.link = guest.link;
    parts.injector = std::make_shared<sim::SimInjector>();
    parts.capture = std::make_shared<sim::SimCapture>(workers.first);
    parts.chords = std::make_shared<sim::SimChords>();
    parts.roster = guest.roster;
    parts.worker_tx = workers.first;
    parts.clipboard =
        std::make_shared<workers::ClipboardWorkerChannel>(std::move(clip_requests.first));
    parts.image_slot = slot;
    engine = std::make_unique<Engine>(std::move(parts));
    auto captured = kr_rt::make_queue<CaptureMessage>(kr_input::kCaptureQueueCapacity);
    auto requests = kr_rt::make_queue<kr_api::RequestItem>(kr_api::kRequestQueueRoom);
    asio::co_spawn(io,
                   engine->run(EngineInputs{std::move(captured.second), std::move(*guest.events),
                                            std::move(requests.second), std::move(daemon.second),
                                            std::move(workers.second)}),
                   asio::detached);
    runner = std::thread([this] { io.run(); });
    return true;
  }
  // The host's keyboard and mouse go to the guest.
  bool route(std::uint64_t epoch) {
    kr_core::msg::Prepare prepare;
    prepare.epoch = epoch;
    return host.link->send(guest.key, prepare).ok() && host.next_message<kr_core::msg::Ready>() &&
           host.link->send(guest.key, kr_core::msg::Activate{epoch, false, true}).ok() &&
           host.next_message<kr_core::msg::Active>();
  }
  ~ClipboardPair() {
    if (runner.joinable()) {
      (void)daemon.first.try_send(power::Stop{"the test ends", std::nullopt});
      runner.join();
    }
    engine.reset();  // closes the clipboard thread's requests
    if (clipboard_thread.joinable()) clipboard_thread.join();
    if (host.link) host.link->shutdown();
    pool.join();
  }
};

TEST(EngineClipboardQuic, TheHostsClipboardArrivesAndTheGuestsGoesBackWhenTheRouteEnds) {
  ASSERT_GE(sodium_init(), 0);
  auto cell = std::make_shared<workers::SimClipboardCell>();
  ClipboardPair pair;
  ASSERT_TRUE(pair.start(std::make_shared<workers::SimClipboardFactory>(cell)))
      << pair.guest.start_error << pair.host.start_error;
  const std::uint64_t epoch = 23;
  ASSERT_TRUE(pair.route(epoch));

  // The host's clipboard goes with its keyboard and lands on the guest's clipboard.
  ASSERT_TRUE(pair.host.link->send_clipboard(pair.guest.key, {epoch, "copied on the desk"}).ok());
  ASSERT_TRUE(clipboard_reaches(*cell, ClipContent::of_text("copied on the desk")));

  // Copied on the guest meanwhile: it goes back when the host's keyboard leaves.
  {
    std::lock_guard lock(cell->mutex);
    cell->content = ClipContent::of_text("copied on the laptop");
  }
  ASSERT_TRUE(pair.host.link->send(pair.guest.key, kr_core::msg::Release{epoch}).ok());
  auto back = pair.host.next<kr_link::event::Clipboard>();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->peer, pair.guest.key);
  EXPECT_EQ(back->stamp, epoch);
  EXPECT_EQ(back->text, "copied on the laptop");
}

// Each computer on an X server of its own, xclip reading and setting their clipboards.
TEST(EngineClipboardQuic, TextCopiedOnOneXServerIsPastedOnTheOther) {
  ASSERT_GE(sodium_init(), 0);
  kr_input::testing::Xvfb desk_x;
  kr_input::testing::Xvfb laptop_x;
  ASSERT_FALSE(desk_x.display().empty());
  ASSERT_FALSE(laptop_x.display().empty());
  ClipboardPair pair;
  ASSERT_TRUE(pair.start(std::make_shared<daemon::X11ClipboardFactory>(laptop_x.display())))
      << pair.guest.start_error << pair.host.start_error;
  // The desk's side: its own X11 clipboard, read and written by hand.
  auto desk_clipboard = daemon::X11ClipboardFactory(desk_x.display()).make();
  ASSERT_TRUE(desk_clipboard.ok()) << desk_clipboard.error();
  auto& desk = *desk_clipboard.value();

  ASSERT_TRUE(xclip_copy(desk_x.display(), "grüße vom desk", kLimit));
  const ClipContent copied = desk.read(false);
  ASSERT_EQ(copied, ClipContent::of_text("grüße vom desk"));
  const std::uint64_t epoch = 31;
  ASSERT_TRUE(pair.route(epoch));
  ASSERT_TRUE(pair.host.link->send_clipboard(pair.guest.key, {epoch, *copied.text}).ok());
  // The guest's engine wrote it; xclip pastes it there.
  EXPECT_EQ(xclip_paste_until(laptop_x.display(), "grüße vom desk", kLimit), "grüße vom desk");

  // Copied on the laptop: back on the desk when the route ends.
  ASSERT_TRUE(xclip_copy(laptop_x.display(), "from the laptop", kLimit));
  ASSERT_TRUE(pair.host.link->send(pair.guest.key, kr_core::msg::Release{epoch}).ok());
  auto back = pair.host.next<kr_link::event::Clipboard>();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text, "from the laptop");
  ASSERT_TRUE(desk.write_text(back->text).ok());
  EXPECT_EQ(
      kr_input::testing::run({"xclip", "-selection", "clipboard", "-o"}, desk_x.display()).out,
      "from the laptop");
}

}  // namespace
}  // namespace korvaned::engine::testing
