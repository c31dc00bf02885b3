// The clipboard over real links on loopback: one computer drives a route by hand through its
// own QuicLink; the other runs an engine with its clipboard thread over an in-memory clipboard.

#include <gtest/gtest.h>
#include <sodium.h>
#include <asio/thread_pool.hpp>

#include <thread>

#include "engine_fixture.hpp"
#include "loopback_computer.hpp"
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

TEST(EngineClipboardQuic, TheHostsClipboardArrivesAndTheGuestsGoesBackWhenTheRouteEnds) {
  ASSERT_GE(sodium_init(), 0);
  asio::thread_pool pool(2);
  LoopbackComputer host("desk");
  LoopbackComputer guest("laptop");
  guest.pair_with(host, std::nullopt);
  ASSERT_TRUE(guest.start(pool.get_executor())) << guest.start_error;
  host.pair_with(guest, guest.link->listen_addr()->port());
  ASSERT_TRUE(host.start(pool.get_executor())) << host.start_error;
  ASSERT_TRUE(host.next<kr_link::event::Up>());

  auto workers = kr_rt::make_unbounded_queue<WorkerEvent>();
  auto captured = kr_rt::make_queue<CaptureMessage>(kr_input::kCaptureQueueCapacity);
  auto requests = kr_rt::make_queue<kr_api::RequestItem>(kr_api::kRequestQueueRoom);
  auto daemon = kr_rt::make_unbounded_queue<power::DaemonEvent>();
  // The guest's clipboard thread on its in-memory clipboard.
  auto cell = std::make_shared<workers::SimClipboardCell>();
  auto clip_requests = kr_rt::make_unbounded_queue<ClipboardRequest>();
  auto slot = std::make_shared<ImageSlot>();
  std::thread clipboard_thread(
      [rx = std::move(clip_requests.second), events = workers.first, slot, cell]() mutable {
        workers::SimClipboardFactory factory(cell);
        workers::run_clipboard(std::move(rx), factory, events, slot);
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
  parts.worker_rx.emplace(std::move(workers.second));
  parts.clipboard =
      std::make_shared<workers::ClipboardWorkerChannel>(std::move(clip_requests.first));
  parts.image_slot = slot;
  auto engine = std::make_unique<Engine>(std::move(parts));
  asio::io_context io;
  asio::co_spawn(io,
                 engine->run(EngineInputs{std::move(captured.second), std::move(*guest.events),
                                          std::move(requests.second), std::move(daemon.second)}),
                 asio::detached);
  std::thread runner([&] { io.run(); });

  const std::uint64_t epoch = 23;
  kr_core::msg::Prepare prepare;
  prepare.epoch = epoch;
  ASSERT_TRUE(host.link->send(guest.key, prepare).ok());
  ASSERT_TRUE(host.next_message<kr_core::msg::Ready>());
  ASSERT_TRUE(host.link->send(guest.key, kr_core::msg::Activate{epoch, false, true}).ok());
  ASSERT_TRUE(host.next_message<kr_core::msg::Active>());

  // The host's clipboard goes with its keyboard and lands on the guest's clipboard.
  ASSERT_TRUE(host.link->send_clipboard(guest.key, {epoch, "copied on the desk"}).ok());
  ASSERT_TRUE(clipboard_reaches(*cell, ClipContent::of_text("copied on the desk")));

  // Copied on the guest meanwhile: it goes back when the host's keyboard leaves.
  {
    std::lock_guard lock(cell->mutex);
    cell->content = ClipContent::of_text("copied on the laptop");
  }
  ASSERT_TRUE(host.link->send(guest.key, kr_core::msg::Release{epoch}).ok());
  auto back = host.next<kr_link::event::Clipboard>();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->peer, guest.key);
  EXPECT_EQ(back->stamp, epoch);
  EXPECT_EQ(back->text, "copied on the laptop");

  ASSERT_TRUE(daemon.first.try_send(power::Stop{"the test ends", std::nullopt}).ok());
  runner.join();
  engine.reset();  // closes the clipboard thread's requests
  clipboard_thread.join();
  host.link->shutdown();
  pool.join();
}

}  // namespace
}  // namespace korvaned::engine::testing
