// The clipboard between two running engines on real links on 127.0.0.1, each with the X11
// clipboard thread korvaned runs, on an X server of its own; xclip sets and reads both
// clipboards.

#include <gtest/gtest.h>
#include <sodium.h>
#include <asio/ip/udp.hpp>
#include <asio/thread_pool.hpp>

#include <thread>

#include "daemon/x11_clipboard.hpp"
#include "engine/ports/sim/sim_injector.hpp"
#include "kr_test/loopback_computer.hpp"
#include "kr_test/running_engine.hpp"
#include "kr_test/xclip.hpp"
#include "kr_test/xvfb.hpp"
#include "workers/clipboard.hpp"

namespace korvaned::engine::testing {
namespace {

namespace gate = kr_core::gate;

// A computer's X server and the clipboard thread that works on it for the engine.
struct X11Clipboard {
  kr_input::testing::Xvfb x;
  std::thread thread;

  // Gives the engine's parts a clipboard thread on this X server.
  std::function<void(EngineParts&)> for_engine() {
    return [this](EngineParts& parts) {
      auto requests = kr_rt::make_unbounded_queue<ClipboardRequest>();
      auto slot = std::make_shared<ImageSlot>();
      thread = std::thread([rx = std::move(requests.second), events = *parts.worker_tx, slot,
                            display = x.display()]() mutable {
        daemon::X11ClipboardFactory factory(display);
        workers::run_clipboard(std::move(rx), factory, events, slot);
      });
      parts.clipboard =
          std::make_shared<workers::ClipboardWorkerChannel>(std::move(requests.first));
      parts.image_slot = slot;
    };
  }
  bool copy(const std::string& text) { return xclip_copy(x.display(), text, kLimit); }
  std::string paste_until(const std::string& want) {
    return xclip_paste_until(x.display(), want, kLimit);
  }
  // The engine that sent requests is gone: the thread ends.
  void join() {
    if (thread.joinable()) thread.join();
  }
  ~X11Clipboard() { join(); }
};

TEST(EngineClipboardX11Pair, TextCopiedOnTheDeskIsPastedOnTheLaptopAndTheLaptopsComesBack) {
  ASSERT_GE(sodium_init(), 0);
  X11Clipboard desk_x;
  X11Clipboard laptop_x;
  ASSERT_FALSE(desk_x.x.display().empty());
  ASSERT_FALSE(laptop_x.x.display().empty());
  asio::thread_pool pool(2);
  LoopbackComputer desk("desk");
  LoopbackComputer laptop("laptop");
  laptop.pair_with(desk, std::nullopt);
  ASSERT_TRUE(laptop.start(pool.get_executor())) << laptop.start_error;
  desk.pair_with(laptop, laptop.link->listen_addr()->port());
  ASSERT_TRUE(desk.start(pool.get_executor())) << desk.start_error;
  {
    RunningEngine source(desk, std::make_shared<sim::SimInjector>(), desk_x.for_engine());
    RunningEngine target(laptop, std::make_shared<sim::SimInjector>(), laptop_x.for_engine());
    ASSERT_TRUE(engines_meet(desk, source, laptop, target));

    // Copied on the desk; keyboard and mouse go to the laptop, and the text goes with them.
    ASSERT_TRUE(desk_x.copy("grüße vom desk"));
    kr_input::ChordEvent chord;
    chord.target = gate::Target::seat(*kr_core::id::SeatName::parse("laptop"));
    ASSERT_TRUE(source.capture(chord));
    ASSERT_TRUE(source.word_reaches(gate::GatePosition::Remote));
    EXPECT_EQ(laptop_x.paste_until("grüße vom desk"), "grüße vom desk");

    // Copied on the laptop while it has the keyboard; back on the desk once the route ends.
    ASSERT_TRUE(laptop_x.copy("from the laptop"));
    kr_input::ChordEvent home;
    home.target = gate::Target::home();
    ASSERT_TRUE(source.capture(home));
    ASSERT_TRUE(source.word_reaches(gate::GatePosition::Local));
    EXPECT_EQ(desk_x.paste_until("from the laptop"), "from the laptop");
    // The laptop keeps its own text.
    EXPECT_EQ(laptop_x.paste_until("from the laptop"), "from the laptop");

    source.stop();
    target.stop();
  }
  desk_x.join();
  laptop_x.join();
  desk.link->shutdown();
  laptop.link->shutdown();
  pool.join();
}

}  // namespace
}  // namespace korvaned::engine::testing
