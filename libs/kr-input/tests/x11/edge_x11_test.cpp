#include <gtest/gtest.h>

#include "input_fixture.hpp"

namespace kr_input::testing {
namespace {

// The whole right edge of the 1280x1024 screen leads to another computer.
command::SetEdges right_edge(std::uint8_t resistance, std::uint64_t pause_ms = 500) {
  EdgeWatchRecord r;
  r.portals.push_back(EdgePortal{0, 0, 1280, 1024, 0, 1024, 1, resistance});
  r.displays.push_back(EdgeRect{0, 0, 1279, 1024});
  r.pause_ms = pause_ms;
  r.watch_id = 4;
  r.push_px = 10;
  return {std::move(r)};
}

class EdgeOnX : public InputOnX {
 protected:
  void watch(command::SetEdges edges) {
    ASSERT_TRUE(started.backend->command(std::move(edges)).ok());
    ASSERT_EQ(x.xdotool({"mousemove", "1279", "500"}).status, 0);
  }
  bool pushed(std::chrono::milliseconds within = 2s) {
    auto e = next(within);
    if (!e) return false;
    EXPECT_TRUE(std::holds_alternative<EdgePushEvent>(*e));
    const auto& p = std::get<EdgePushEvent>(*e);
    EXPECT_EQ(p.watch_id, 4u);
    EXPECT_EQ(p.along, 500u);
    EXPECT_EQ(p.portal, 0u);
    return true;
  }
};

TEST_F(EdgeOnX, APushWithoutResistanceFiresAtOneUnit) {
  watch(right_edge(0, 60'000));
  ASSERT_TRUE(x.device({"move:5,0"}));
  EXPECT_EQ(next(500ms), std::nullopt);
  ASSERT_TRUE(x.device({"move:5,0"}));
  EXPECT_TRUE(pushed());
}

TEST_F(EdgeOnX, APushThatPausesTooLongStartsAgain) {
  watch(right_edge(0, 200));
  ASSERT_TRUE(x.device({"move:5,0", "sleep:400", "move:5,0"}));
  EXPECT_EQ(next(500ms), std::nullopt);
}

TEST_F(EdgeOnX, MoreResistanceWantsAPushThatLasts) {
  watch(right_edge(2));
  // Five units at once are not enough: the push must go on for 700 ms.
  ASSERT_TRUE(x.device({"move:10,0", "move:10,0", "move:10,0", "move:10,0", "move:10,0"}));
  EXPECT_EQ(next(500ms), std::nullopt);
  // A sample every 40 ms for up to 10 s. Where a loaded machine holds the helper, the X server
  // or the input thread for over 150 ms, the push starts again, so the push is kept up until a
  // whole one has gone on for 700 ms.
  std::vector<std::string> lasting;
  for (int i = 0; i < 250; ++i) {
    lasting.push_back("move:10,0");
    lasting.push_back("sleep:40");
  }
  const Running pushing = x.device_beside(lasting);
  ASSERT_TRUE(pushing.started());
  EXPECT_TRUE(pushed(10s));
}

TEST_F(EdgeOnX, AHeldKeyVetoesThePush) {
  watch(right_edge(0));
  ASSERT_TRUE(x.device({down(kKeyA), "move:20,0"}));
  EXPECT_EQ(next(500ms), std::nullopt);
  ASSERT_TRUE(x.device({up(kKeyA), "move:20,0"}));
  EXPECT_TRUE(pushed());
}

TEST_F(EdgeOnX, MotionTypedThroughXTestNeverPushes) {
  watch(right_edge(0));
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(x.xdotool({"mousemove_relative", "--", "30", "0"}).status, 0);
  }
  EXPECT_EQ(next(500ms), std::nullopt);
  ASSERT_TRUE(x.device({"move:20,0"}));
  EXPECT_TRUE(pushed());
}

}  // namespace
}  // namespace kr_input::testing

namespace kr_input::testing {
namespace {

TEST_F(InputOnX, AShakeAtHomeIsSeenOnlyWhileWatched) {
  ASSERT_EQ(x.xdotool({"mousemove", "640", "500"}).status, 0);
  const std::vector<std::string> shake = {"move:200,0",  "move:-200,0", "move:200,0",
                                          "move:-200,0", "move:200,0",  "move:-200,0"};
  ASSERT_TRUE(x.device(shake));
  EXPECT_EQ(next(500ms), std::nullopt);
  started.backend->watch_shake(true);
  ASSERT_TRUE(x.device(shake));
  auto e = next();
  ASSERT_TRUE(e && std::holds_alternative<ShakeEvent>(*e));
  started.backend->watch_shake(false);
  std::this_thread::sleep_for(1500ms);  // past the shown shake
  ASSERT_TRUE(x.device(shake));
  EXPECT_EQ(next(500ms), std::nullopt);
}

TEST_F(InputOnX, PutCursorMovesThePointer) {
  started.backend->put_cursor(100, 200);
  std::string at;
  for (int i = 0; i < 500; ++i) {
    at = x.xdotool({"getmouselocation"}).out;
    if (at.find("x:100 y:200") != std::string::npos) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(at.find("x:100 y:200"), std::string::npos) << at;
}

}  // namespace
}  // namespace kr_input::testing
