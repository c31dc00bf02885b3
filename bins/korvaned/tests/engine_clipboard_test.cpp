// The clipboard following the keyboard, and clips from other computers, on an engine with a
// manual clock, a recording link and a recording clipboard thread.

#include <gtest/gtest.h>

#include "kr_test/engine_fixture.hpp"
#include "kr_core/clip_digest.hpp"
#include "kr_test/log_lines.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_input::clipboard::ClipContent;
using kr_rt::log::Level;

class RecordingClipboard final : public ClipboardChannel {
 public:
  std::vector<ClipboardRequest> requests;
  bool send(ClipboardRequest r) override {
    requests.push_back(std::move(r));
    return true;
  }
  template <class T>
  std::vector<T> of() const {
    std::vector<T> out;
    for (const auto& r : requests) {
      if (const auto* t = std::get_if<T>(&r)) out.push_back(*t);
    }
    return out;
  }
};

class RecordingFiles final : public FilesService {
 public:
  std::vector<std::pair<SeatId, std::vector<std::string>>> offers;
  // The flags the engine set last: input busy, the clipboard follows.
  std::optional<std::pair<bool, bool>> flags;
  void set_flags(bool input_busy, bool clipboard_follow) override {
    flags = {input_busy, clipboard_follow};
  }
  void set_peer(const SeatId&, FilesPeer) override {}
  void offer_clipboard(const SeatId& seat, std::vector<std::string> paths) override {
    offers.emplace_back(seat, std::move(paths));
  }
  std::vector<kr_api::TransferView> views() override { return {}; }
  kr_api::Response apply_verb(const std::string&, TransferVerb) override {
    return kr_api::Response::failed("no transfers here");
  }
  void send(FilesReceiver, std::vector<std::string>, kr_rt::OnceSender<kr_api::Response>) override {
  }
};

struct ClipBench : GateBench {
  std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
  std::shared_ptr<RecordingFiles> files = std::make_shared<RecordingFiles>();
  explicit ClipBench(std::vector<std::string> features = {"clipboard.text.v1",
                                                          "clipboard.image.v1"})
      : GateBench(std::move(features)) {
    engine->parts_for_tests().clipboard = clipboard;
    engine->parts_for_tests().files = files;
  }
  void read_back(ClipDirection direction, std::uint64_t generation, ClipContent content) {
    engine->on_clipboard_result(clip::Read{direction, generation, host, std::move(content)});
  }
  void text_from_host(std::uint64_t generation, std::string text) {
    link_event(kr_link::event::Clipboard{host, generation, std::move(text)});
  }
};

TEST(EngineClipboard, TheFileTransferIsToldWhileInputIsAwayAndTheClipboardSetting) {
  ClipBench b;
  b.advance(1);
  EXPECT_EQ(b.files->flags, std::make_pair(false, true));
  b.route_by_chord();
  b.advance(1);
  EXPECT_EQ(b.files->flags, std::make_pair(true, true));
  b.engine->parts_for_tests().settings.clipboard.follow = false;
  b.advance(1);
  EXPECT_EQ(b.files->flags, std::make_pair(true, false));
}

TEST(EngineClipboard, ARouteReadsTheClipboardAndSendsItOncePerRoute) {
  ClipBench b;
  const std::uint64_t epoch = b.route_by_chord();
  const auto reads = b.clipboard->of<clip::ReadFor>();
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].direction, ClipDirection::ToTarget);
  EXPECT_EQ(reads[0].generation, epoch);
  EXPECT_EQ(reads[0].seat, b.host);
  EXPECT_TRUE(reads[0].images);

  // A read for another route is dropped; the route's own goes, once.
  b.read_back(ClipDirection::ToTarget, epoch + 1, ClipContent::of_text("hello"));
  EXPECT_TRUE(b.link->clips.empty());
  b.read_back(ClipDirection::ToTarget, epoch, ClipContent::of_text("hello"));
  b.read_back(ClipDirection::ToTarget, epoch, ClipContent::of_text("hello"));
  ASSERT_EQ(b.link->clips.size(), 1u);
  EXPECT_EQ(b.link->clips[0].first, b.host);
  EXPECT_EQ(b.link->clips[0].second.text, "hello");
  EXPECT_EQ(b.link->clips[0].second.stamp, epoch);
  // Back to the same seat in the same route, the same text is not sent and says why.
  LogLines logs;
  b.read_back(ClipDirection::Back, epoch, ClipContent::of_text("hello"));
  EXPECT_EQ(b.link->clips.size(), 1u);
  EXPECT_TRUE(logs.has(Level::info,
                       "nothing went back to desk: the clipboard here still holds "
                       "the text that came from it"));
}

TEST(EngineClipboard, NoReadWhenTheSeatTakesNoClipboard) {
  struct Case {
    std::vector<std::string> features;
    bool follow;
    bool grant;
  };
  for (const Case& c : {Case{{}, true, true}, Case{{"clipboard.text.v1"}, false, true},
                        Case{{"clipboard.text.v1"}, true, false}}) {
    ClipBench b(c.features);
    b.engine->parts_for_tests().settings.clipboard.follow = c.follow;
    b.roster->roster.peers[0].grants.clipboard = c.grant;
    (void)b.route_by_chord();
    EXPECT_TRUE(b.clipboard->requests.empty()) << c.follow << c.grant;
  }
}

TEST(EngineClipboard, TextUpToOneMebibyteGoesAndOneByteMoreStays) {
  ClipBench b;
  const std::uint64_t epoch = b.route_by_chord();
  LogLines logs;
  b.read_back(ClipDirection::ToTarget, epoch, ClipContent::of_text(std::string(1048577, 'a')));
  EXPECT_TRUE(b.link->clips.empty());
  EXPECT_TRUE(logs.has(Level::info,
                       "the clipboard holds 1025 KiB of text, more than the 1024 KiB "
                       "that may go to another computer, so it stays here"));
  b.read_back(ClipDirection::ToTarget, epoch, ClipContent::of_text(std::string(1048576, 'a')));
  ASSERT_EQ(b.link->clips.size(), 1u);
  EXPECT_EQ(b.link->clips[0].second.text.size(), 1048576u);
}

TEST(EngineClipboard, FilesAreOfferedOnlyToASeatThatTakesFiles) {
  for (bool takes_files : {false, true}) {
    std::vector<std::string> features = {"clipboard.text.v1"};
    if (takes_files) features.push_back("files.v1");
    ClipBench b(features);
    LogLines logs;
    const std::uint64_t epoch = b.route_by_chord();
    b.read_back(ClipDirection::ToTarget, epoch, ClipContent::of_files({"/home/a/x.txt", "/tmp"}));
    b.read_back(ClipDirection::ToTarget, epoch, ClipContent::of_files({"/home/a/x.txt", "/tmp"}));
    if (takes_files) {
      ASSERT_EQ(b.files->offers.size(), 1u);
      EXPECT_EQ(b.files->offers[0].second, (std::vector<std::string>{"/home/a/x.txt", "/tmp"}));
      EXPECT_TRUE(logs.has(Level::info,
                           "the clipboard holds 2 files and folders: they are offered "
                           "to desk"));
    } else {
      EXPECT_TRUE(b.files->offers.empty());
      EXPECT_TRUE(logs.has(Level::info,
                           "the clipboard holds files, and desk runs a Korvane that "
                           "does not take them, so they stay here"));
    }
  }
}

TEST(EngineClipboard, AGuestsTextIsTakenOnceAndBadTextLeavesTheMarker) {
  ClipBench b;
  b.guest_route(5);
  LogLines logs;
  b.text_from_host(5, std::string(1048577, 'a'));
  EXPECT_TRUE(logs.has(Level::warn,
                       "desk sent 1025 KiB of clipboard, more than the 1024 KiB allowed; it was "
                       "ignored"));
  b.text_from_host(5, std::string("ab\xff\xfe", 4));
  EXPECT_TRUE(logs.has(Level::warn, "desk sent a clipboard that is not text; it was ignored"));
  EXPECT_TRUE(b.clipboard->requests.empty());
  // The route's clip can still come, exactly at the limit; a second one is not awaited.
  b.text_from_host(5, std::string(1048576, 'b'));
  b.text_from_host(5, "again");
  const auto writes = b.clipboard->of<clip::WriteText>();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].seat, b.host);
  EXPECT_EQ(writes[0].text.size(), 1048576u);
  EXPECT_TRUE(logs.has(Level::info,
                       "desk sent a clipboard this computer does not await from it "
                       "now (not the one clip of a route between them, or not in "
                       "time); it was ignored"));
}

TEST(EngineClipboard, TheRouteClipIsAwaitedForTwoSeconds) {
  for (std::uint64_t wait : {1999u, 2000u}) {
    ClipBench b;
    const std::uint64_t epoch = b.route_by_chord();
    b.ask(kr_api::Request::Home{});
    b.from_host(msg::Released{epoch});
    b.advance(wait);
    b.text_from_host(epoch, "came back");
    EXPECT_EQ(b.clipboard->of<clip::WriteText>().size(), wait < 2000 ? 1u : 0u) << wait;
  }
}

TEST(EngineClipboard, AnImageIsAwaitedForTwoMinutesAfterItBegan) {
  for (std::uint64_t wait : {119999u, 120000u}) {
    ClipBench b;
    b.guest_route(5);
    LogLines logs;
    b.link_event(kr_link::event::ImageStarted{b.host, 5});
    b.advance(wait);
    b.link_event(kr_link::event::Image{b.host, kr_link::ClipboardImage{5, std::nullopt, {1, 2}}});
    EXPECT_EQ(b.clipboard->of<clip::WriteImage>().size(), wait < 120000 ? 1u : 0u) << wait;
    EXPECT_EQ(logs.has(Level::info, "desk sent an image this computer does not await from it now"),
              wait >= 120000);
  }
}

TEST(EngineClipboard, ASecondImageReplacesTheFirstWithOneLine) {
  ClipBench b;
  LogLines logs;
  const std::uint64_t epoch = b.route_by_chord();
  b.ask(kr_api::Request::Home{});
  b.link_event(kr_link::event::ImageStarted{b.host, epoch});
  b.link_event(kr_link::event::Image{b.host, kr_link::ClipboardImage{epoch, "one", {1}}});
  b.from_host(msg::Released{epoch});
  // The next route's image comes before the clipboard thread took the first.
  b.guest_route(epoch + 7);
  b.link_event(kr_link::event::ImageStarted{b.host, epoch + 7});
  b.link_event(kr_link::event::Image{b.host, kr_link::ClipboardImage{epoch + 7, "two", {2}}});
  const auto writes = b.clipboard->of<clip::WriteImage>();
  ASSERT_EQ(writes.size(), 2u);
  auto& slot = *b.engine->parts_for_tests().image_slot;
  ASSERT_TRUE(slot.image);
  EXPECT_EQ(slot.image->number, writes[1].number);
  EXPECT_EQ(slot.image->text, "two");
  EXPECT_EQ(logs.count(Level::info,
                       "an image that came for the clipboard was replaced by a later "
                       "one before it was written"),
            1);
  // Written here, its digest as set is what counts as having come from desk.
  b.engine->on_clipboard_result(
      clip::ImageSet{b.host, epoch + 7, clip::ImageDone{4, 3, 99, 12345}});
  ASSERT_TRUE(b.engine->last_clip_exchange());
  EXPECT_EQ(b.engine->last_clip_exchange()->digest, 12345u);
}

TEST(EngineClipboard, UnavailableIsAStandingProblemWhileTheClipboardFollows) {
  ClipBench b;
  b.engine->on_clipboard_result(clip::Unavailable{"there is no X display"});
  EXPECT_EQ(b.engine->clipboard_problem(), "there is no X display");
  bool listed = false;
  for (const auto& t : b.engine->problems().texts()) {
    listed = listed || t == "the clipboard does not follow the keyboard: there is no X display";
  }
  EXPECT_TRUE(listed);
}

}  // namespace
}  // namespace korvaned::engine::testing
