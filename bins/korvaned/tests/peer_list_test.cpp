// The paired computers alone: the list they show and a forgetting that peers.toml cannot hold,
// with a recording context and a stand-in for the roster writer.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/peers/peer_list.hpp"
#include "kr_api/request_item.hpp"
#include "kr_api/status.hpp"
#include "kr_test/answers.hpp"
#include "recording_context.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_api::Request;
using kr_api::Response;

// The roster writer's stand-in: answers each flush with success, or while `failing` with the
// writer gone.
struct RosterWriter {
  std::pair<kr_store::RosterSender, kr_rt::Receiver<kr_store::RosterRequest>> queue =
      kr_rt::make_unbounded_queue<kr_store::RosterRequest>();
  std::atomic<bool> failing{false};
  std::atomic<int> saves{0};
  std::atomic<bool> running{true};
  std::thread thread{[this] {
    while (running) {
      auto got = queue.second.recv_for(std::chrono::milliseconds(20));
      if (!got.ok()) continue;
      if (!got.value().done) {
        ++saves;
      } else if (failing) {
        (void)got.value().done->send(
            kr_store::RosterFlushed{kr_core::Err{kr_store::RosterNotSaved{}}});
      } else {
        (void)got.value().done->send(kr_store::RosterFlushed{kr_core::kOk});
      }
    }
  }};
  ~RosterWriter() {
    running = false;
    thread.join();
  }
};

struct PeerListBench {
  RecordingContext ctx;
  std::shared_ptr<PairingLink> link = std::make_shared<PairingLink>();
  RosterWriter writer;
  peers::PeerList part{ctx, ctx, *link, ctx, writer.queue.first};
  SeatId desk = seat(1);
  SeatId mini = seat(2);

  PeerListBench() {
    ctx.link_in_use = link;
    ctx.pair(desk, "desk");
    ctx.pair(mini, "mini");
  }
  Response answer(Request request) {
    auto made = kr_rt::make_oneshot<Response>();
    kr_api::RequestItem item{std::move(request),
                             std::chrono::steady_clock::now() + std::chrono::seconds(5),
                             std::move(made.first)};
    EXPECT_TRUE(part.answer(item));
    auto got = made.second.try_recv();
    EXPECT_TRUE(got.ok());
    return got.ok() ? got.value() : Response{};
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& v : part.views()) out.push_back(v.name);
    return out;
  }
};

TEST(PeerList, ShowsWhoIsOnlineWithItsVersionPauseAndVolume) {
  PeerListBench b;
  kr_core::msg::Hello hello;
  hello.app_version = "9.1.0";
  b.ctx.seats.insert_or_assign(b.mini, SeatEntry::from_hello(hello));
  auto& s = b.ctx.settings_to_change();
  s.keys.paused.push_back(*kr_core::id::SeatName::parse("desk"));
  s.audio.peers[*kr_core::id::SeatName::parse("mini")] = kr_core::PeerSound{40, true};

  kr_api::Status status;
  b.part.fill_status(status);
  ASSERT_EQ(status.peers.size(), 2u);
  const auto& desk = status.peers[0];
  const auto& mini = status.peers[1];
  EXPECT_EQ(desk.name, "desk");
  EXPECT_FALSE(desk.online);
  EXPECT_FALSE(desk.version);
  EXPECT_TRUE(desk.paused);
  EXPECT_EQ(desk.volume, kr_core::PeerSound::kFullVolume);
  EXPECT_FALSE(desk.muted);
  EXPECT_TRUE(mini.online);
  EXPECT_EQ(mini.version, "9.1.0");
  EXPECT_FALSE(mini.paused);
  EXPECT_EQ(mini.volume, 40);
  EXPECT_TRUE(mini.muted);
}

// A paired computer is a laptop when one of the displays it told is built in; unknown until it
// told its display list.
TEST(PeerList, ALaptopIsAComputerThatToldABuiltInDisplay) {
  PeerListBench b;
  SeatId lab = seat(3);
  b.ctx.pair(lab, "lab");
  auto display = [](std::uint32_t id, bool builtin) {
    kr_core::layout::Display d;
    d.id = id;
    d.rect = {0, 0, 1920, 1080};
    d.builtin = builtin;
    return d;
  };
  b.ctx.peer_displays[b.desk] =
      kr_core::layout::Screens{true, {display(1, false), display(2, true)}};
  b.ctx.peer_displays[b.mini] = kr_core::layout::Screens{true, {display(1, false)}};
  kr_api::Status status;
  b.part.fill_status(status);
  ASSERT_EQ(status.peers.size(), 3u);
  EXPECT_EQ(status.peers[0].laptop, true);
  EXPECT_EQ(status.peers[1].laptop, false);
  EXPECT_EQ(status.peers[2].laptop, std::nullopt);
}

TEST(PeerList, AForgettingThatCannotBeSavedHoldsUntilASaveSucceeds) {
  PeerListBench b;
  b.writer.failing = true;
  const std::string held =
      "failed: forgot desk only until korvaned stops: the list of paired computers could not be "
      "saved (the list of paired computers is no longer being saved), so desk is paired again, "
      "with its grants, when korvaned starts next. Make room in korvane's data folder or make it "
      "writable, then run `korvane peers forget desk` again [peers_not_saved]";
  EXPECT_EQ(answer_text(b.answer(Request::PeerForget{"desk"})), held);
  EXPECT_EQ(b.names(), std::vector<std::string>{"mini"});
  EXPECT_EQ(b.link->forgotten, std::vector<SeatId>{b.desk});
  // Asked again, the list is saved again: still failing, the same answer; once it is saved,
  // desk is forgotten for good, and a third time it is unknown.
  EXPECT_EQ(answer_text(b.answer(Request::PeerForget{"desk"})), held);
  b.writer.failing = false;
  EXPECT_EQ(answer_text(b.answer(Request::PeerForget{"desk"})),
            "done: forgot desk: it can no longer connect to this computer; pair again with "
            "`korvane pair` to undo this");
  EXPECT_EQ(answer_text(b.answer(Request::PeerForget{"desk"})),
            "failed: no paired computer is called desk: run `korvane peers` for the names "
            "[peer_unknown]");
  // A change that leaves the roster as it was, with nothing pending, asks for no save.
  const int saves = b.writer.saves;
  EXPECT_FALSE(b.part.change_roster([](kr_store::Roster&) {}));
  EXPECT_EQ(b.writer.saves, saves);
}

}  // namespace
}  // namespace korvaned::engine::testing
