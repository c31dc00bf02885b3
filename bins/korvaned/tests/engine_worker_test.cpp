#include <gtest/gtest.h>
#include <asio/ip/udp.hpp>

#include <filesystem>
#include <fstream>
#include <random>

#include "kr_store/dirs.hpp"
#include "route_view.hpp"

#include "kr_test/engine_fixture.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_api::Said;
using kr_rt::log::Level;

TEST(EngineWorkers, CaptureStartedClearsOnlyTheCaptureProblems) {
  EngineBench b({"another problem"});
  b.engine->on_worker_event(worker::CaptureAnswer{1, kr_core::Err{std::string("no grab")}, false});
  b.engine->on_link_event(kr_link::event::Notice{{"a link notice", "link_port", {}}});
  ASSERT_EQ(problem_list(*b.engine).size(), 3u);
  EXPECT_EQ(capture_stop_reason(*b.engine), "no grab");
  b.engine->on_worker_event(worker::CaptureStarted{kr_core::Err{std::string("grab refused")}});
  EXPECT_EQ(capture_stop_reason(*b.engine), "grab refused");
  b.engine->on_worker_event(worker::CaptureStarted{worker::CaptureStarted::Locks{}});
  EXPECT_FALSE(capture_stop_reason(*b.engine));
  EXPECT_EQ(problem_list(*b.engine),
            (std::vector<std::string>{"a link notice", "another problem"}));
}

TEST(EngineWorkers, HealthProbeAnswers) {
  LogLines logs;
  EngineBench b;
  b.cells->health.store(7);
  b.engine->on_worker_event(worker::CaptureAnswer{1, false, false});
  EXPECT_TRUE(logs.has(Level::info,
                       "keyboard capture answers (health Unknown); pointer deltas are raw counts"));
  b.engine->on_worker_event(worker::CaptureAnswer{1, kr_core::Err{std::string("denied")}, true});
  std::string sentence = "keyboard capture cannot work now: denied";
  EXPECT_TRUE(logs.has(Level::warn, sentence));
  EXPECT_EQ(*b.engine->problems().said(sentence), Said::make("input_permission"));
}

TEST(EngineWorkers, AnEdgeProblemIsToldOnce) {
  LogLines logs;
  EngineBench b;
  b.engine->on_worker_event(worker::EdgeWatch{std::nullopt});
  EXPECT_TRUE(problem_list(*b.engine).empty());
  b.engine->on_worker_event(worker::EdgeWatch{"no XInput"});
  b.engine->on_worker_event(worker::EdgeWatch{"no XInput"});
  std::string sentence = "the pointer cannot cross at a screen's edge from here: no XInput";
  EXPECT_EQ(problem_list(*b.engine), std::vector<std::string>{sentence});
  EXPECT_EQ(*b.engine->problems().said(sentence),
            Said::make("edges_cannot_watch").with("why", "no XInput"));
}

TEST(EngineWorkers, AFailedDisplayReadingIsLoggedOncePerText) {
  LogLines logs;
  EngineBench b;
  b.engine->on_worker_event(worker::DisplayList{kr_core::Err{std::string("no RandR")}});
  EXPECT_TRUE(logs.has(Level::info, "this computer's displays could not be read: no RandR"));
  LogLines again;
  b.engine->on_worker_event(worker::DisplayList{kr_core::Err{std::string("no RandR")}});
  EXPECT_FALSE(again.has(Level::info, "this computer's displays could not be read"));
}

TEST(EngineLink, AComputerThatIsBackDropsWhatWasNotedForIt) {
  // A route to desk ends as desk stops answering: passing problems noted for desk.
  GateBench b;
  b.route_by_chord();
  b.advance(1250);
  b.advance(50);
  ASSERT_TRUE(b.engine->gate_home());
  ASSERT_EQ(problem_list(*b.engine),
            (std::vector<std::string>{"keyboard and mouse are back on this computer because the "
                                      "other computer stopped answering",
                                      "keyboard and mouse are on desk now"}));
  b.engine->on_link_event(kr_link::event::Notice{
      {"the VPN path to desk is silent", "link_vpn_wg_silent", {{"seat", "desk"}}}});
  b.engine->on_link_event(kr_link::event::Notice{{"laptop was silent", "input_guest_silent", {}}});
  ASSERT_EQ(problem_list(*b.engine).size(), 4u);
  // Desk is back: what was noted for it and the silent path to it go; what concerns no computer
  // or another stays.
  msg::Hello hello;
  hello.seat_name = "desk";
  b.engine->on_link_event(kr_link::event::Up{
      hello, asio::ip::udp::endpoint(asio::ip::make_address("10.0.0.2"), 5), b.host});
  EXPECT_EQ(problem_list(*b.engine),
            (std::vector<std::string>{"laptop was silent", "keyboard and mouse are on desk now"}));
}

}  // namespace
}  // namespace korvaned::engine::testing
