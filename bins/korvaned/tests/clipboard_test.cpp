// The clipboard that follows the keyboard, built alone with a recording context on a clock the
// test sets, a recording clipboard thread and file transfer: reads for a route and sending what
// was read, clips from other computers awaited once per route, the clipboard thread's reports,
// the shared clipboard setting and its status.

#include "engine/clipboard/clipboard.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kr_api/request_item.hpp"
#include "kr_api/status.hpp"
#include "kr_store/settings/settings.hpp"
#include "kr_test/answers.hpp"
#include "kr_test/log_lines.hpp"
#include "kr_test/temp_dir.hpp"
#include "kr_test/test_seats.hpp"
#include "recording_clipboard.hpp"
#include "recording_context.hpp"

namespace korvaned::engine::testing {
namespace {

namespace msg = kr_core::msg;
using clipboard::Clipboard;
using kr_input::clipboard::ClipContent;
using kr_rt::log::Level;

// The clipboard on "lap", whose "desk" is paired with `grants` and connected with `features`.
struct ClipboardBench {
  RecordingContext ctx;
  SeatId host = seat(1);
  std::shared_ptr<RecordingClipboard> thread = std::make_shared<RecordingClipboard>();
  std::shared_ptr<ImageSlot> slot = std::make_shared<ImageSlot>();
  std::shared_ptr<RecordingFiles> files = std::make_shared<RecordingFiles>();
  std::unique_ptr<Clipboard> part;

  explicit ClipboardBench(std::vector<std::string> features = {"clipboard.text.v1",
                                                               "clipboard.image.v1"},
                          kr_store::Grants grants = {}) {
    ctx.pair(host, "desk", grants);
    ctx.connect(host, features);
    part = std::make_unique<Clipboard>(ctx, ctx, ctx, ctx, ctx, ctx.problems, ctx.guest_view,
                                       thread, slot, files);
  }
  // Keyboard and mouse went to the host under `epoch`, and the route was activated.
  void route_to_host(std::uint64_t epoch) {
    kr_core::gate::Move move;
    move.seat = host;
    ctx.gate_view.phase = kr_core::gate::phase::Forwarding{move};
    ctx.gate_view.epoch = epoch;
    part->route_activated(host, static_cast<std::uint32_t>(epoch));
  }
  // The host's keyboard and mouse are here under `epoch`.
  void guest_route(std::uint64_t epoch) {
    ctx.guest_view.state = guest::RouteState::Active;
    ctx.guest_view.seat = host;
    ctx.guest_view.epoch = epoch;
    ctx.guest_view.keyboard_on = true;
    ctx.guest_view.pointer_on = true;
  }
  void report(ClipboardResult result) {
    WorkerEvent event = worker::Clipboard{std::move(result)};
    EXPECT_TRUE(part->on_worker_event(event));
  }
  void read_back(ClipDirection direction, std::uint64_t generation, ClipContent content) {
    report(clip::Read{direction, generation, host, std::move(content)});
  }
  void link_event(kr_link::LinkEvent event) { EXPECT_TRUE(part->on_link_event(event)); }
  void text_from_host(std::uint64_t generation, std::string text) {
    link_event(kr_link::event::Clipboard{host, generation, std::move(text)});
  }
  void advance(std::uint64_t ms) {
    ctx.now_ms += ms;
    part->step(ctx.now_ms);
  }
  kr_api::Response ask(kr_api::Request request) {
    auto made = kr_rt::make_oneshot<kr_api::Response>();
    kr_api::RequestItem item{std::move(request),
                             std::chrono::steady_clock::now() + std::chrono::seconds(37),
                             std::move(made.first)};
    EXPECT_TRUE(part->answer(item));
    auto got = made.second.try_recv();
    EXPECT_TRUE(got.ok());
    return got.ok() ? std::move(got).value() : kr_api::Response::failed("no answer");
  }
  bool follows() {
    kr_api::Status status;
    part->fill_status(status);
    return status.clipboard.follow;
  }
};

TEST(Clipboard, ARouteReadsTheClipboardAndSendsItOncePerRoute) {
  ClipboardBench b;
  const std::uint64_t epoch = 7;
  b.route_to_host(epoch);
  const auto reads = b.thread->of<clip::ReadFor>();
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].direction, ClipDirection::ToTarget);
  EXPECT_EQ(reads[0].generation, epoch);
  EXPECT_EQ(reads[0].seat, b.host);
  EXPECT_TRUE(reads[0].images);

  // A read for another route is dropped; the route's own goes, once.
  b.read_back(ClipDirection::ToTarget, epoch + 1, ClipContent::of_text("hello"));
  EXPECT_TRUE(b.ctx.recording->clips.empty());
  b.read_back(ClipDirection::ToTarget, epoch, ClipContent::of_text("hello"));
  b.read_back(ClipDirection::ToTarget, epoch, ClipContent::of_text("hello"));
  ASSERT_EQ(b.ctx.recording->clips.size(), 1u);
  EXPECT_EQ(b.ctx.recording->clips[0].first, b.host);
  EXPECT_EQ(b.ctx.recording->clips[0].second.text, "hello");
  EXPECT_EQ(b.ctx.recording->clips[0].second.stamp, epoch);
  // Back to the same seat in the same route, the same text is not sent and says why.
  LogLines logs;
  b.read_back(ClipDirection::Back, epoch, ClipContent::of_text("hello"));
  EXPECT_EQ(b.ctx.recording->clips.size(), 1u);
  EXPECT_TRUE(logs.has(Level::info,
                       "nothing went back to desk: the clipboard here still holds "
                       "the text that came from it"));
}

TEST(Clipboard, AReadForTheRouteIsDroppedOnceTheRouteIsOver) {
  ClipboardBench b;
  b.route_to_host(7);
  b.ctx.gate_view.phase = kr_core::gate::phase::Idle{};
  b.read_back(ClipDirection::ToTarget, 7, ClipContent::of_text("hello"));
  EXPECT_TRUE(b.ctx.recording->clips.empty());
}

TEST(Clipboard, NoReadWhenTheSeatTakesNoClipboard) {
  struct Case {
    std::vector<std::string> features;
    bool follow;
    bool grant;
  };
  for (const Case& c : {Case{{}, true, true}, Case{{"clipboard.text.v1"}, false, true},
                        Case{{"clipboard.text.v1"}, true, false}}) {
    kr_store::Grants grants;
    grants.clipboard = c.grant;
    ClipboardBench b(c.features, grants);
    b.ctx.settings_view.clipboard.follow = c.follow;
    b.route_to_host(7);
    EXPECT_TRUE(b.thread->requests.empty()) << c.follow << c.grant;
  }
}

TEST(Clipboard, TextUpToOneMebibyteGoesAndOneByteMoreStays) {
  ClipboardBench b;
  b.route_to_host(7);
  LogLines logs;
  b.read_back(ClipDirection::ToTarget, 7, ClipContent::of_text(std::string(1048577, 'a')));
  EXPECT_TRUE(b.ctx.recording->clips.empty());
  EXPECT_TRUE(logs.has(Level::info,
                       "the clipboard holds 1025 KiB of text, more than the 1024 KiB "
                       "that may go to another computer, so it stays here"));
  b.read_back(ClipDirection::ToTarget, 7, ClipContent::of_text(std::string(1048576, 'a')));
  ASSERT_EQ(b.ctx.recording->clips.size(), 1u);
  EXPECT_EQ(b.ctx.recording->clips[0].second.text.size(), 1048576u);
}

TEST(Clipboard, FilesAreOfferedOnlyToASeatThatTakesFiles) {
  for (bool takes_files : {false, true}) {
    std::vector<std::string> features = {"clipboard.text.v1"};
    if (takes_files) features.push_back("files.v1");
    ClipboardBench b(features);
    LogLines logs;
    b.route_to_host(7);
    b.read_back(ClipDirection::ToTarget, 7, ClipContent::of_files({"/home/a/x.txt", "/tmp"}));
    b.read_back(ClipDirection::ToTarget, 7, ClipContent::of_files({"/home/a/x.txt", "/tmp"}));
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

TEST(Clipboard, FilesThatCameArePutOnTheClipboardOnlyWhileItIsShared) {
  struct Case {
    bool follow;
    bool grant;
  };
  for (const Case& c : {Case{true, true}, Case{false, true}, Case{true, false}}) {
    kr_store::Grants grants;
    grants.clipboard = c.grant;
    ClipboardBench b({"clipboard.text.v1"}, grants);
    b.ctx.settings_view.clipboard.follow = c.follow;
    LogLines logs;
    WorkerEvent event = worker::FilesForClipboard{b.host, {"/home/b/Downloads/x.txt"}};
    EXPECT_TRUE(b.part->on_worker_event(event));
    const auto writes = b.thread->of<clip::WriteFiles>();
    const bool shared = c.follow && c.grant;
    ASSERT_EQ(writes.size(), shared ? 1u : 0u) << c.follow << c.grant;
    if (shared) {
      EXPECT_EQ(writes[0].seat, b.host);
      EXPECT_EQ(writes[0].paths, (std::vector<std::string>{"/home/b/Downloads/x.txt"}));
    }
    EXPECT_EQ(logs.has(Level::info,
                       "files from desk's clipboard are in Downloads; the shared clipboard is "
                       "off, so they were not put on this one"),
              !shared)
        << c.follow << c.grant;
  }
}

TEST(Clipboard, AGuestsTextIsTakenOnceAndBadTextLeavesTheMarker) {
  ClipboardBench b;
  b.guest_route(5);
  LogLines logs;
  b.text_from_host(5, std::string(1048577, 'a'));
  EXPECT_TRUE(logs.has(Level::warn,
                       "desk sent 1025 KiB of clipboard, more than the 1024 KiB allowed; it was "
                       "ignored"));
  b.text_from_host(5, std::string("ab\xff\xfe", 4));
  EXPECT_TRUE(logs.has(Level::warn, "desk sent a clipboard that is not text; it was ignored"));
  EXPECT_TRUE(b.thread->requests.empty());
  // The route's clip can still come, exactly at the limit; a second one is not awaited.
  b.text_from_host(5, std::string(1048576, 'b'));
  b.text_from_host(5, "again");
  const auto writes = b.thread->of<clip::WriteText>();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].seat, b.host);
  EXPECT_EQ(writes[0].text.size(), 1048576u);
  EXPECT_TRUE(logs.has(Level::info,
                       "desk sent a clipboard this computer does not await from it "
                       "now (not the one clip of a route between them, or not in "
                       "time); it was ignored"));
}

TEST(Clipboard, ClipsFromASeatNotSharedWithAreRefused) {
  struct Case {
    bool follow;
    bool grant;
  };
  for (const Case& c : {Case{false, true}, Case{true, false}}) {
    kr_store::Grants grants;
    grants.clipboard = c.grant;
    ClipboardBench b({"clipboard.text.v1", "clipboard.image.v1"}, grants);
    b.ctx.settings_view.clipboard.follow = c.follow;
    b.guest_route(5);
    LogLines logs;
    b.text_from_host(5, "hello");
    b.link_event(kr_link::event::ImageStarted{b.host, 5});
    b.link_event(kr_link::event::Image{b.host, kr_link::ClipboardImage{5, std::nullopt, {1}}});
    EXPECT_TRUE(b.thread->requests.empty());
    for (const char* line :
         {"desk sent its clipboard, which this computer does not take from it (the shared "
          "clipboard is off here, or for desk)",
          "desk began to send its clipboard's image, which this computer does not take from it "
          "(the shared clipboard is off here, or for desk)",
          "desk sent its clipboard's image, which this computer does not take from it (the "
          "shared clipboard is off here, or for desk)"}) {
      EXPECT_TRUE(logs.has(Level::info, line)) << line << " " << c.follow << c.grant;
    }
  }
}

TEST(Clipboard, KeysLetGoMarkTheRouteClipForTwoSeconds) {
  ClipboardBench b;
  EXPECT_FALSE(b.part->route_clip_marker());
  b.part->keys_let_go(b.host, 7);
  ASSERT_TRUE(b.part->route_clip_marker());
  EXPECT_EQ(b.part->route_clip_marker()->seat, b.host);
  EXPECT_EQ(b.part->route_clip_marker()->epoch, 7u);
  b.advance(1999);
  EXPECT_TRUE(b.part->route_clip_marker());
  b.advance(1);
  EXPECT_FALSE(b.part->route_clip_marker());
}

TEST(Clipboard, TheRouteClipIsAwaitedForTwoSeconds) {
  for (std::uint64_t wait : {1999u, 2000u}) {
    ClipboardBench b;
    b.part->keys_let_go(b.host, 7);
    b.advance(wait);
    b.text_from_host(7, "came back");
    EXPECT_EQ(b.thread->of<clip::WriteText>().size(), wait < 2000 ? 1u : 0u) << wait;
  }
}

TEST(Clipboard, AnImageIsAwaitedForTwoMinutesAfterItBegan) {
  for (std::uint64_t wait : {119999u, 120000u}) {
    ClipboardBench b;
    b.guest_route(5);
    LogLines logs;
    b.link_event(kr_link::event::ImageStarted{b.host, 5});
    b.advance(wait);
    b.link_event(kr_link::event::Image{b.host, kr_link::ClipboardImage{5, std::nullopt, {1, 2}}});
    EXPECT_EQ(b.thread->of<clip::WriteImage>().size(), wait < 120000 ? 1u : 0u) << wait;
    EXPECT_EQ(logs.has(Level::info, "desk sent an image this computer does not await from it now"),
              wait >= 120000);
  }
}

TEST(Clipboard, WakingDropsTheClipsAwaited) {
  ClipboardBench b;
  b.part->keys_let_go(b.host, 7);
  b.guest_route(5);
  b.link_event(kr_link::event::ImageStarted{b.host, 5});
  b.part->woke();
  EXPECT_FALSE(b.part->route_clip_marker());
  b.text_from_host(7, "from before the sleep");
  b.link_event(kr_link::event::Image{b.host, kr_link::ClipboardImage{5, std::nullopt, {1}}});
  EXPECT_TRUE(b.thread->requests.empty());
}

TEST(Clipboard, ASecondImageReplacesTheFirstWithOneLine) {
  ClipboardBench b;
  LogLines logs;
  const std::uint64_t epoch = 7;
  b.part->keys_let_go(b.host, epoch);
  b.link_event(kr_link::event::ImageStarted{b.host, epoch});
  b.link_event(kr_link::event::Image{b.host, kr_link::ClipboardImage{epoch, "one", {1}}});
  // The next route's image comes before the clipboard thread took the first.
  b.guest_route(epoch + 7);
  b.link_event(kr_link::event::ImageStarted{b.host, epoch + 7});
  b.link_event(kr_link::event::Image{b.host, kr_link::ClipboardImage{epoch + 7, "two", {2}}});
  const auto writes = b.thread->of<clip::WriteImage>();
  ASSERT_EQ(writes.size(), 2u);
  ASSERT_TRUE(b.slot->image);
  EXPECT_EQ(b.slot->image->number, writes[1].number);
  EXPECT_EQ(b.slot->image->text, "two");
  EXPECT_EQ(logs.count(Level::info,
                       "an image that came for the clipboard was replaced by a later "
                       "one before it was written"),
            1);
  // Written here, its digest as set is what counts as having come from desk.
  b.report(clip::ImageSet{b.host, epoch + 7, clip::ImageDone{4, 3, 99, 12345}});
  ASSERT_TRUE(b.part->last_clip_exchange());
  EXPECT_EQ(b.part->last_clip_exchange()->digest, 12345u);
}

TEST(Clipboard, AGuestsReleaseSendsTheClipboardBack) {
  struct Case {
    std::string name;
    bool follow;
    bool image_under_way;
    std::uint64_t released;  // the epoch the Release names
    bool read;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"back", true, false, 5, true, ""},
      {"another route", true, false, 6, false, ""},
      {"off", false, false, 5, false,
       "nothing goes back to desk: the shared clipboard is off here, or for it, or its Korvane "
       "does not take one"},
      {"image", true, true, 5, false,
       "nothing goes back to desk: the image it sent is still on its way here"},
  };
  for (const Case& c : cases) {
    ClipboardBench b;
    b.ctx.settings_view.clipboard.follow = c.follow;
    b.guest_route(5);
    if (c.image_under_way) b.link_event(kr_link::event::ImageStarted{b.host, 5});
    LogLines logs;
    // The guest route ends on the Release too: the part leaves it to the rest of the engine.
    EXPECT_FALSE(b.part->on_peer_message(b.host, msg::Release{c.released}));
    const auto reads = b.thread->of<clip::ReadFor>();
    ASSERT_EQ(reads.size(), c.read ? 1u : 0u) << c.name;
    if (c.read) {
      EXPECT_EQ(reads[0].direction, ClipDirection::Back);
      EXPECT_EQ(reads[0].generation, 5u);
      EXPECT_EQ(reads[0].seat, b.host);
    }
    if (!c.line.empty()) {
      EXPECT_TRUE(logs.has(Level::info, c.line)) << c.name;
    }
  }
}

TEST(Clipboard, UnavailableIsAStandingProblemWhileTheClipboardFollows) {
  for (bool follow : {true, false}) {
    ClipboardBench b;
    b.ctx.settings_view.clipboard.follow = follow;
    b.report(clip::Unavailable{"there is no X display"});
    EXPECT_EQ(b.part->problem(), "there is no X display");
    bool listed = false;
    for (const auto& t : b.ctx.problems.texts()) {
      listed = listed || t == "the clipboard does not follow the keyboard: there is no X display";
    }
    EXPECT_EQ(listed, follow);
  }
}

TEST(Clipboard, TheSettingIsSavedFirstAndShownInTheStatus) {
  ClipboardBench b;
  kr_test::TempDir dir;
  const auto path = dir.path() / "korvaned.toml";
  std::ofstream(path) << "# my settings\n[clipboard]\nfollow = true # shared\n";
  b.ctx.settings_file = path;
  EXPECT_TRUE(b.follows());
  EXPECT_EQ(answer_text(b.ask(kr_api::Request::Clipboard{false})),
            "done: the clipboard stays on each computer from now on");
  EXPECT_FALSE(b.follows());
  EXPECT_FALSE(kr_store::settings::read(path).value().settings.clipboard.follow);
  EXPECT_EQ(answer_text(b.ask(kr_api::Request::Clipboard{true})),
            "done: the clipboard follows the keyboard from now on");
  EXPECT_TRUE(b.follows());
  EXPECT_TRUE(kr_store::settings::read(path).value().settings.clipboard.follow);

  // A settings file under a plain file cannot be written: nothing changes.
  std::ofstream(dir.path() / "plain") << "x";
  b.ctx.settings_file = dir.path() / "plain" / "korvaned.toml";
  auto failed = std::get<kr_api::Response::Failed>(b.ask(kr_api::Request::Clipboard{false}).value);
  EXPECT_TRUE(failed.message.starts_with("the shared clipboard setting could not be saved: "));
  ASSERT_TRUE(failed.said);
  EXPECT_EQ(failed.said->code, "settings_not_saved");
  EXPECT_TRUE(b.follows());
  // Other requests are not this part's.
  auto made = kr_rt::make_oneshot<kr_api::Response>();
  kr_api::RequestItem other{kr_api::Request{kr_api::Request::Status{}},
                            std::chrono::steady_clock::now(), std::move(made.first)};
  EXPECT_FALSE(b.part->answer(other));
}

// The clipboard's problem shows in the status with its notice, and turning the clipboard on while
// it stands says what keeps it from following; the log keeps only the sentence.
TEST(Clipboard, AProblemShowsInTheStatusAndInTheAnswerThatTurnsItOn) {
  struct Case {
    std::optional<std::string> problem;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "done: the clipboard follows the keyboard from now on"},
      {"there is no X display",
       "done: the clipboard follows the keyboard from now on, once this is fixed: there is no X "
       "display"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem.value_or("no problem"));
    LogLines logs;
    ClipboardBench b;
    kr_test::TempDir dir;
    b.ctx.settings_file = dir.path() / "korvaned.toml";
    b.ctx.settings_view.clipboard.follow = false;
    if (c.problem) b.report(clip::Unavailable{*c.problem});
    kr_api::Status status;
    b.part->fill_status(status);
    EXPECT_EQ(status.clipboard.problem, c.problem);
    if (c.problem) {
      EXPECT_EQ(status.clipboard.said,
                kr_api::Said::make("clipboard_unavailable").with("why", *c.problem));
    } else {
      EXPECT_EQ(status.clipboard.said, std::nullopt);
    }
    EXPECT_EQ(answer_text(b.ask(kr_api::Request::Clipboard{true})), c.answer);
    EXPECT_EQ(logs.count(kr_rt::log::Level::info, "the clipboard follows the keyboard from now on"),
              1);
  }
}

}  // namespace
}  // namespace korvaned::engine::testing
