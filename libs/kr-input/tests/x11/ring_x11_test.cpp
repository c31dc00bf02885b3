// The ring around the pointer against a private Xvfb: its window as xdotool finds it, its
// pixels as GetImage reads them, its empty input region, and its start against a server that
// never answers. The ring's clock is the test's, so the animation stands still between steps.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "kr_input/pointer_ring.hpp"
#include "kr_input/ring_pixels.hpp"
#include "kr_sys/x11_ring.hpp"
#include "kr_test/event_window.hpp"
#include "kr_test/xvfb.hpp"

namespace kr_input::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kSide = 204;
constexpr std::int32_t kHalf = kSide / 2;
// A limit for the server and the ring thread to catch up on a loaded machine, not a measure.
constexpr auto kPatience = 30s;

template <class F>
bool eventually(F&& done) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

class RingOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    c = xcb_connect(x.display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    clock = std::make_shared<std::atomic<std::uint64_t>>(10'000);
    auto at = clock;
    ring = std::make_unique<PointerRing>(
        [d = x.display()] { return kr_sys::x11::open_ring_window(d); },
        [at] { return at->load(); });
  }
  void TearDown() override {
    ring.reset();
    if (c) xcb_disconnect(c);
  }

  // The ring's window while it is shown, as `xdotool search --onlyvisible --name` finds it; 0
  // while none shows.
  xcb_window_t shown() {
    const Ran r = x.xdotool({"search", "--onlyvisible", "--name", kr_sys::x11::kRingWindowName});
    if (r.status != 0 || r.out.empty()) return 0;
    return static_cast<xcb_window_t>(std::stoul(r.out));
  }

  void move_pointer(int px, int py) {
    ASSERT_EQ(x.xdotool({"mousemove", std::to_string(px), std::to_string(py)}).status, 0);
  }

  std::pair<std::int32_t, std::int32_t> origin(xcb_window_t w) {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    if (!g) return {-1, -1};
    std::pair<std::int32_t, std::int32_t> out{g->x, g->y};
    std::free(g);
    return out;
  }

  // Sets the ring's clock to `ms` and waits for a frame that surely read it: the window
  // follows two pointer moves made after the clock was set.
  void frame_at(std::uint64_t ms, xcb_window_t w) {
    clock->store(ms);
    for (const int px : {300 + static_cast<int>(ms % 97), 320 + static_cast<int>(ms % 89)}) {
      move_pointer(px, 400);
      ASSERT_TRUE(eventually([&] {
        return origin(w) == std::pair{px - kHalf, 400 - kHalf};
      })) << "no frame at "
          << ms << " ms";
    }
  }

  // The window's pixel at (px, py), as the server holds it.
  std::optional<std::uint32_t> read_pixel(xcb_window_t w, std::int16_t px, std::int16_t py,
                                          std::uint8_t* depth) {
    xcb_get_image_reply_t* r = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, px, py, 1, 1, ~0u), nullptr);
    if (!r) return std::nullopt;
    std::uint32_t v = 0;
    std::memcpy(&v, xcb_get_image_data(r), 4);
    *depth = r->depth;
    std::free(r);
    return v;
  }

  // The test's own grab of the pointer: the grab status, or -1 without an answer.
  int grab_pointer() {
    xcb_grab_pointer_reply_t* g = xcb_grab_pointer_reply(
        c,
        xcb_grab_pointer(c, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE,
                         XCB_NONE, XCB_CURRENT_TIME),
        nullptr);
    if (!g) return -1;
    const int status = g->status;
    std::free(g);
    return status;
  }

  // Shows an arrival ring with the pointer at (400, 400) and waits for its window.
  xcb_window_t show_arrival() {
    move_pointer(400, 400);
    ring->show(true);
    EXPECT_TRUE(ring->running());
    xcb_window_t w = 0;
    EXPECT_TRUE(eventually([&] { return (w = shown()) != 0; }));
    return w;
  }

  Xvfb x;
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> clock;
  std::unique_ptr<PointerRing> ring;
};

TEST_F(RingOnX, ShowsForItsTimeThenHides) {
  struct Case {
    bool arrival;
    std::uint64_t last_shown_ms;  // after the start
  };
  for (const Case k : {Case{true, 799}, Case{false, 999}}) {
    SCOPED_TRACE(k.arrival ? "arrival" : "shake");
    const std::uint64_t start = clock->load();
    move_pointer(400, 400);
    ring->show(k.arrival);
    xcb_window_t w = 0;
    ASSERT_TRUE(eventually([&] { return (w = shown()) != 0; }));
    frame_at(start + 400, w);
    EXPECT_EQ(shown(), w);
    frame_at(start + k.last_shown_ms, w);
    EXPECT_EQ(shown(), w);
    clock->store(start + k.last_shown_ms + 1);
    EXPECT_TRUE(eventually([&] { return shown() == 0; }));
    clock->store(start + 5000);
  }
}

TEST_F(RingOnX, PixelsFollowTheRingsFormula) {
  const std::uint64_t start = clock->load();
  const xcb_window_t w = show_arrival();
  ASSERT_NE(w, 0u);
  frame_at(start + 400, w);  // p = 0.5: radius 33, full opacity
  const ring::Shape s = ring::shape(0.5, 1.0);
  struct Point {
    std::int16_t x, y;
  };
  // On the stroke, at its edge, on the halo alone, in each quarter.
  for (const Point p : {Point{134, 101}, Point{137, 101}, Point{139, 101}, Point{101, 134},
                        Point{69, 102}, Point{102, 69}, Point{125, 125}}) {
    std::uint8_t depth = 0;
    const auto got = read_pixel(w, p.x, p.y, &depth);
    ASSERT_TRUE(got) << p.x << "," << p.y;
    const std::uint32_t mask = depth == 32 ? 0xFFFFFFFFu : 0x00FFFFFFu;
    const std::uint32_t want =
        ring::pixel(s, kSide, static_cast<std::uint32_t>(p.x), static_cast<std::uint32_t>(p.y));
    EXPECT_EQ(*got & mask, want & mask) << p.x << "," << p.y;
  }
  std::uint8_t depth = 0;
  EXPECT_EQ(read_pixel(w, 134, 101, &depth).value_or(0) & 0xFFFFFF, 0xFF6B2Cu);
}

TEST_F(RingOnX, ClicksGoToTheWindowBeneath) {
  EventWindow beneath(x.display());
  ASSERT_TRUE(beneath.ready());
  const std::uint64_t start = clock->load();
  const xcb_window_t w = show_arrival();
  ASSERT_NE(w, 0u);
  frame_at(start + 400, w);
  // The window takes no input anywhere, while it is drawn where the ring is.
  xcb_shape_get_rectangles_reply_t* input = xcb_shape_get_rectangles_reply(
      c, xcb_shape_get_rectangles(c, w, XCB_SHAPE_SK_INPUT), nullptr);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->rectangles_len, 0u);
  std::free(input);
  xcb_shape_get_rectangles_reply_t* bounding = xcb_shape_get_rectangles_reply(
      c, xcb_shape_get_rectangles(c, w, XCB_SHAPE_SK_BOUNDING), nullptr);
  ASSERT_NE(bounding, nullptr);
  EXPECT_GT(bounding->rectangles_len, 0u);
  std::free(bounding);
  // A click where the ring is drawn lands on the window beneath.
  ASSERT_EQ(x.xdotool({"mousemove", "--sync", "353", "320", "click", "1"}).status, 0);
  EXPECT_EQ(untimed(beneath.take(2)), (std::vector{button_down(1), button_up(1)}));
}

TEST_F(RingOnX, AnotherProgramsGrabHoldsThePointer) {
  auto opened = kr_sys::x11::open_ring_window(x.display());
  ASSERT_TRUE(opened) << opened.error();
  auto win = std::move(opened).value();
  EXPECT_FALSE(win->pointer_held());
  ASSERT_EQ(grab_pointer(), XCB_GRAB_STATUS_SUCCESS);
  EXPECT_TRUE(win->pointer_held());
  xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  EXPECT_FALSE(win->pointer_held());
  // Our own check let go of the pointer again: the other program can still take it.
  EXPECT_EQ(grab_pointer(), XCB_GRAB_STATUS_SUCCESS);
}

// A listening socket that never accepts: an X server that never answers the connection setup.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int display = 100; display < 5000 && fd_ >= 0; ++display) {
      a.sin_port = htons(static_cast<std::uint16_t>(6000 + display));
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0) {
        name_ = "127.0.0.1:" + std::to_string(display);
        return;
      }
    }
  }
  ~SilentServer() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  const std::string& name() const { return name_; }

 private:
  int fd_ = -1;
  std::string name_;
};

TEST(RingStart, AServerThatNeverAnswersCountsAsAFailedStartAndTheNextShowTriesAgain) {
  Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  SilentServer silent;
  ASSERT_FALSE(silent.name().empty());
  auto target = std::make_shared<std::string>(silent.name());
  auto mu = std::make_shared<std::mutex>();
  PointerRing ring([target, mu] {
    std::string d;
    {
      std::lock_guard lock(*mu);
      d = *target;
    }
    return kr_sys::x11::open_ring_window(d);
  });
  ring.show(true);  // returns once the wait for the window gave up
  EXPECT_FALSE(ring.running());
  {
    std::lock_guard lock(*mu);
    *target = x.display();
  }
  silent.close();  // the abandoned start fails now and ends on its own
  ring.show(false);
  EXPECT_TRUE(ring.running());
}

TEST(RingStart, SetUpCallsBackOnceWithOneWhenOnAndNeverWhenOff) {
  int calls = 0;
  std::uint8_t value = 0;
  PointerRing::set_up(true, [&](std::uint8_t v) {
    ++calls;
    value = v;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(value, 1);
  PointerRing::set_up(false, [&](std::uint8_t) { ++calls; });
  EXPECT_EQ(calls, 1);
}

TEST(RingStart, WithoutADisplayNothingRuns) {
  PointerRing ring([] {
    return kr_core::Result<std::unique_ptr<kr_sys::x11::RingWindow>, std::string>(
        kr_core::Err{std::string("no display here")});
  });
  ring.show(true);
  EXPECT_FALSE(ring.running());
  ring.show(true);
  EXPECT_FALSE(ring.running());
}

}  // namespace
}  // namespace kr_input::testing
