// The clipboard thread over the in-memory clipboard: requests in order, the image slot, and a
// backend that cannot be made.

#include <gtest/gtest.h>

#include <thread>

#include "kr_core/clip_digest.hpp"
#include "kr_sys/sim/idle_clock.hpp"
#include "kr_sys/sim/session_lock.hpp"
#include "workers/clipboard.hpp"
#include "workers/sim_clipboard.hpp"
#include "workers/start.hpp"

namespace korvaned::workers {
namespace {

using namespace std::chrono_literals;
using kr_input::clipboard::ClipContent;
namespace clip = engine::clip;

// Generous: the machine may be loaded; only a broken thread takes this long.
constexpr auto kWait = 30s;

struct ClipboardThread {
  std::pair<kr_rt::Sender<engine::ClipboardRequest>, kr_rt::Receiver<engine::ClipboardRequest>>
      requests = kr_rt::make_unbounded_queue<engine::ClipboardRequest>();
  std::pair<kr_rt::Sender<engine::WorkerEvent>, kr_rt::Receiver<engine::WorkerEvent>> events =
      kr_rt::make_unbounded_queue<engine::WorkerEvent>();
  std::shared_ptr<engine::ImageSlot> slot = std::make_shared<engine::ImageSlot>();
  std::shared_ptr<ClipboardFactory> factory;
  std::thread thread;

  explicit ClipboardThread(std::shared_ptr<ClipboardFactory> f) : factory(std::move(f)) {
    thread = std::thread([this, rx = std::move(requests.second)]() mutable {
      run_clipboard(std::move(rx), *factory, events.first, slot);
    });
  }
  ~ClipboardThread() {
    { auto closed = std::move(requests.first); }
    thread.join();
  }
  void ask(engine::ClipboardRequest r) { ASSERT_TRUE(requests.first.try_send(std::move(r)).ok()); }
  std::optional<engine::ClipboardResult> next() {
    auto e = events.second.recv_for(kWait);
    if (!e.ok()) return std::nullopt;
    auto* c = std::get_if<engine::worker::Clipboard>(&e.value());
    if (!c) return std::nullopt;
    return std::move(c->result);
  }
};

kr_core::id::SeatId seat_of(std::uint8_t b) {
  kr_core::id::SeatId::Bytes bytes{};
  bytes.fill(b);
  return kr_core::id::SeatId(bytes);
}

std::vector<std::uint8_t> small_png() {
  kr_input::clipboard::ClipImage image;
  image.width = 2;
  image.height = 1;
  image.layout = kr_input::clipboard::PixelLayout::Rgba;
  image.pixels = {255, 0, 0, 255, 0, 0, 255, 128};
  return kr_input::clipboard::encode_png(image).value();
}

TEST(ClipboardWorker, WithoutABackendEveryRequestGetsItsReason) {
  ClipboardThread t(std::make_shared<UnavailableClipboardFactory>("there is no X display"));
  auto first = t.next();
  ASSERT_TRUE(first);
  ASSERT_TRUE(std::holds_alternative<clip::Unavailable>(*first));
  EXPECT_EQ(std::get<clip::Unavailable>(*first).why, "there is no X display");

  t.ask(clip::ReadFor{engine::ClipDirection::Back, 7, seat_of(3), true});
  auto read = t.next();
  ASSERT_TRUE(read && std::holds_alternative<clip::Read>(*read));
  const auto& r = std::get<clip::Read>(*read);
  EXPECT_EQ(r.direction, engine::ClipDirection::Back);
  EXPECT_EQ(r.generation, 7u);
  EXPECT_EQ(r.seat, seat_of(3));
  EXPECT_EQ(r.content, ClipContent::failed("there is no X display"));

  t.ask(clip::WriteText{seat_of(4), "hello"});
  auto text = t.next();
  ASSERT_TRUE(text && std::holds_alternative<clip::TextSet>(*text));
  const auto& set = std::get<clip::TextSet>(*text);
  EXPECT_EQ(set.seat, seat_of(4));
  ASSERT_FALSE(set.outcome.ok());
  EXPECT_EQ(set.outcome.error(), "there is no X display");
}

TEST(ClipboardWorker, WritesAreReadBackAndAStaleImageRequestSendsNothing) {
  auto cell = std::make_shared<SimClipboardCell>();
  ClipboardThread t(std::make_shared<SimClipboardFactory>(cell));
  t.ask(clip::WriteText{seat_of(1), "héllo"});
  auto text = t.next();
  ASSERT_TRUE(text && std::holds_alternative<clip::TextSet>(*text));
  EXPECT_EQ(std::get<clip::TextSet>(*text).outcome.value(), 6u);  // bytes, not letters

  // Two images before the first was written: the first request finds the second's number.
  const auto png = small_png();
  {
    std::lock_guard lock(t.slot->mutex);
    t.slot->image = engine::PendingImage{2, png, std::string("abc"), seat_of(5), 11};
  }
  t.ask(clip::WriteImage{1});
  t.ask(clip::WriteImage{2});
  t.ask(clip::ReadFor{engine::ClipDirection::ToTarget, 11, seat_of(5), true});
  auto image = t.next();
  ASSERT_TRUE(image && std::holds_alternative<clip::ImageSet>(*image));
  const auto& done = std::get<clip::ImageSet>(*image);
  EXPECT_EQ(done.seat, seat_of(5));
  EXPECT_EQ(done.generation, 11u);
  ASSERT_TRUE(done.outcome.ok());
  EXPECT_EQ(done.outcome->width, 2u);
  EXPECT_EQ(done.outcome->height, 1u);
  auto read = t.next();
  ASSERT_TRUE(read && std::holds_alternative<clip::Read>(*read));
  const ClipContent& content = std::get<clip::Read>(*read).content;
  ASSERT_EQ(content.kind, ClipContent::Kind::Image);
  EXPECT_EQ(content.text, "abc");
  // The digest is over the text and the PNG as written here.
  EXPECT_EQ(done.outcome->png_bytes, content.png.size());
  EXPECT_EQ(done.outcome->digest, kr_core::image_digest(std::string("abc"), content.png));
  std::lock_guard lock(t.slot->mutex);
  EXPECT_FALSE(t.slot->image);
}

TEST(ClipboardWorker, AnImageThatDoesNotDecodeIsRefused) {
  auto cell = std::make_shared<SimClipboardCell>();
  ClipboardThread t(std::make_shared<SimClipboardFactory>(cell));
  auto png = small_png();
  png.resize(png.size() / 2);
  {
    std::lock_guard lock(t.slot->mutex);
    t.slot->image = engine::PendingImage{1, png, std::nullopt, seat_of(5), 3};
  }
  t.ask(clip::WriteImage{1});
  auto image = t.next();
  ASSERT_TRUE(image && std::holds_alternative<clip::ImageSet>(*image));
  const auto& set = std::get<clip::ImageSet>(*image);
  ASSERT_FALSE(set.outcome.ok());
  EXPECT_TRUE(set.outcome.error().starts_with("the image was refused: ")) << set.outcome.error();
  EXPECT_EQ(cell->content.kind, ClipContent::Kind::Empty);
}

class NoDisplays final : public DisplaySource {
 public:
  DisplayReading list() override { return kr_core::Err{std::string("no displays here")}; }
};

TEST(ClipboardWorker, StartedWithTheOtherWorkersItAnswersTheEngine) {
  auto cell = std::make_shared<SimClipboardCell>();
  cell->content = ClipContent::of_text("on this clipboard");
  WorkerInputs inputs{
      std::chrono::steady_clock::now(), std::make_shared<kr_sys::sim::SimSessionLock>(),
      std::make_shared<kr_sys::sim::SimIdleClock>(), std::make_shared<NoDisplays>(), nullptr};
  inputs.clipboard = std::make_shared<SimClipboardFactory>(cell);
  auto ends = start_workers(std::move(inputs));
  ASSERT_TRUE(
      ends.clipboard->send(clip::ReadFor{engine::ClipDirection::ToTarget, 4, seat_of(2), false}));
  const auto until = std::chrono::steady_clock::now() + kWait;
  std::optional<clip::Read> read;
  while (!read && std::chrono::steady_clock::now() < until) {
    auto e = ends.events.recv_until(until);
    if (!e.ok()) break;
    if (auto* c = std::get_if<engine::worker::Clipboard>(&e.value())) {
      if (auto* r = std::get_if<clip::Read>(&c->result)) read = std::move(*r);
    }
  }
  ASSERT_TRUE(read);
  EXPECT_EQ(read->generation, 4u);
  EXPECT_EQ(read->content, ClipContent::of_text("on this clipboard"));
}

TEST(ClipboardWorker, WithoutAClipboardRequestsFailAtOnce) {
  auto ends = start_workers(WorkerInputs{
      std::chrono::steady_clock::now(), std::make_shared<kr_sys::sim::SimSessionLock>(),
      std::make_shared<kr_sys::sim::SimIdleClock>(), std::make_shared<NoDisplays>(), nullptr});
  EXPECT_FALSE(ends.clipboard->send(clip::WriteText{seat_of(1), "x"}));
}

}  // namespace
}  // namespace korvaned::workers
