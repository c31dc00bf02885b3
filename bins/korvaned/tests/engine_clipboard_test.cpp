// The clipboard within the engine, on a manual clock with a recording link and a recording
// clipboard thread: what the engine's route, guest and power code tell it, in their order.

#include <gtest/gtest.h>

#include "kr_test/engine_fixture.hpp"
#include "kr_test/log_lines.hpp"
#include "recording_clipboard.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_input::clipboard::ClipContent;

struct EngineClipBench : GateBench {
  std::shared_ptr<RecordingClipboard> clipboard;
  std::shared_ptr<RecordingFiles> files;
  explicit EngineClipBench(
      std::shared_ptr<RecordingClipboard> thread = std::make_shared<RecordingClipboard>(),
      std::shared_ptr<RecordingFiles> transfer = std::make_shared<RecordingFiles>())
      : GateBench({"clipboard.text.v1", "clipboard.image.v1"},
                  [&](EngineParts& parts, kr_store::Grants&) {
                    parts.clipboard = thread;
                    parts.files = transfer;
                  }),
        clipboard(std::move(thread)),
        files(std::move(transfer)) {}
  void read_back(ClipDirection direction, std::uint64_t generation, ClipContent content) {
    engine->on_worker_event(
        worker::Clipboard{clip::Read{direction, generation, host, std::move(content)}});
  }
  void text_from_host(std::uint64_t generation, std::string text) {
    link_event(kr_link::event::Clipboard{host, generation, std::move(text)});
  }
};

TEST(EngineClipboard, TheFileTransferIsToldWhileInputIsAwayAndTheClipboardSetting) {
  EngineClipBench b;
  b.advance(1);
  EXPECT_EQ(b.files->flags, std::make_pair(false, true));
  b.route_by_chord();
  b.advance(1);
  EXPECT_EQ(b.files->flags, std::make_pair(true, true));
  auto turned_off = b.ask(kr_api::Request::Clipboard{false});
  EXPECT_EQ(answer_of(turned_off).rfind("done: ", 0), 0u);
  b.advance(1);
  EXPECT_EQ(b.files->flags, std::make_pair(true, false));
}

TEST(EngineClipboard, ARouteReadsTheClipboardAndSendsWhatTheThreadRead) {
  EngineClipBench b;
  const std::uint64_t epoch = b.route_by_chord();
  const auto reads = b.clipboard->of<clip::ReadFor>();
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].direction, ClipDirection::ToTarget);
  EXPECT_EQ(reads[0].generation, epoch);
  EXPECT_EQ(reads[0].seat, b.host);
  // The route stands under the gate's epoch: its read goes.
  b.read_back(ClipDirection::ToTarget, epoch + 1, ClipContent::of_text("hello"));
  EXPECT_TRUE(b.link->clips.empty());
  b.read_back(ClipDirection::ToTarget, epoch, ClipContent::of_text("hello"));
  ASSERT_EQ(b.link->clips.size(), 1u);
  EXPECT_EQ(b.link->clips[0].second.text, "hello");
  EXPECT_EQ(b.link->clips[0].second.stamp, epoch);
}

TEST(EngineClipboard, TheRouteClipIsAwaitedForTwoSeconds) {
  for (std::uint64_t wait : {1999u, 2000u}) {
    EngineClipBench b;
    const std::uint64_t epoch = b.route_by_chord();
    b.ask(kr_api::Request::Home{});
    b.from_host(msg::Released{epoch});
    b.advance(wait);
    b.text_from_host(epoch, "came back");
    EXPECT_EQ(b.clipboard->of<clip::WriteText>().size(), wait < 2000 ? 1u : 0u) << wait;
  }
}

TEST(EngineClipboard, WakingDropsTheRouteClipAwaited) {
  EngineClipBench b;
  const std::uint64_t epoch = b.route_by_chord();
  b.ask(kr_api::Request::Home{});
  b.from_host(msg::Released{epoch});
  b.engine->on_daemon_event(power::Woke{});
  b.text_from_host(epoch, "from before the sleep");
  EXPECT_TRUE(b.clipboard->of<clip::WriteText>().empty());
}

TEST(EngineClipboard, AGuestsReleaseReadsTheClipboardBackBeforeItsRouteEnds) {
  EngineClipBench b;
  b.guest_route(5);
  ASSERT_NE(b.engine->guest_route().state, guest::RouteState::Vacant);
  b.from_host(msg::Release{5});
  const auto reads = b.clipboard->of<clip::ReadFor>();
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].direction, ClipDirection::Back);
  EXPECT_EQ(reads[0].generation, 5u);
  EXPECT_EQ(reads[0].seat, b.host);
}

}  // namespace
}  // namespace korvaned::engine::testing
