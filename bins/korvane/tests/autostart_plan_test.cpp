// What korvaned's answer to a status request says of it, and the steps that follow from that.

#include <gtest/gtest.h>

#include "autostart/daemon_control.hpp"

namespace korvane::autostart {
namespace {

using K = DaemonProbe::Kind;
using kr_api::ClientError;
using Answer = kr_core::Result<kr_api::Response, ClientError>;

kr_api::Status status(std::string version, kr_api::InputView input) {
  kr_api::Status s;
  s.version = std::move(version);
  s.input = std::move(input);
  return s;
}

TEST(DaemonProbe, AnswersAndErrorsMapToFourKinds) {
  struct Case {
    const char* what;
    Answer answer;
    K kind;
    bool carries_status;
    bool away;
  } cases[] = {
      {"this build", kr_api::Response{status("0.9.0", kr_api::InputView::Home{false})},
       K::SameBuild, true, false},
      {"this build, away", kr_api::Response{status("0.9.0", kr_api::InputView::There{"lap"})},
       K::SameBuild, true, true},
      {"other build", kr_api::Response{status("0.8.9", kr_api::InputView::Home{false})},
       K::OtherBuild, true, false},
      {"version text differs only in form",
       kr_api::Response{status("0.9.0 ", kr_api::InputView::Home{false})}, K::OtherBuild, true,
       false},
      {"other build, returning",
       kr_api::Response{status("1.0.0", kr_api::InputView::Returning{std::nullopt})}, K::OtherBuild,
       true, true},
      {"done answer", kr_api::Response{kr_api::Response::Done{"x"}}, K::NoAnswer, false, false},
      {"failed answer", kr_api::Response{kr_api::Response::Failed{"x", std::nullopt}}, K::NoAnswer,
       false, false},
      {"not running", kr_core::Err{ClientError{ClientError::NotRunning{}}}, K::NotRunning, false,
       false},
      {"API versions differ", kr_core::Err{ClientError{ClientError::Version{"7", "8"}}},
       K::OtherBuild, false, false},
      {"denied", kr_core::Err{ClientError{ClientError::Denied{}}}, K::NoAnswer, false, false},
      {"stranger", kr_core::Err{ClientError{ClientError::Stranger{"/s"}}}, K::NoAnswer, false,
       false},
      {"broken", kr_core::Err{ClientError::io("x")}, K::NoAnswer, false, false},
      {"not yet", kr_core::Err{ClientError{ClientError::NotYet{"a", "b"}}}, K::NoAnswer, false,
       false},
  };
  for (auto& c : cases) {
    const DaemonProbe probe = probe_from(std::move(c.answer));
    EXPECT_EQ(probe.kind, c.kind) << c.what;
    EXPECT_EQ(probe.status.has_value(), c.carries_status) << c.what;
    EXPECT_EQ(probe.away(), c.away) << c.what;
  }
}

TEST(RestartPlan, StepsFollowTheProbeAndWhereInputIs) {
  const RestartPlan start{{Step::Start}, true, PlanNote::None};
  const RestartPlan nothing{{}, false, PlanNote::None};
  const RestartPlan replace{{Step::Stop, Step::Start}, true, PlanNote::None};
  const RestartPlan left{{}, false, PlanNote::OtherBuildLeftRunning};
  struct Case {
    K probe;
    bool away;
    RestartPlan plan;
  } cases[] = {
      {K::NotRunning, false, start}, {K::NotRunning, true, start}, {K::SameBuild, false, nothing},
      {K::SameBuild, true, nothing}, {K::OtherBuild, true, left},  {K::OtherBuild, false, replace},
      {K::NoAnswer, false, replace}, {K::NoAnswer, true, replace},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restart_plan(c.probe, c.away), c.plan)
        << static_cast<int>(c.probe) << " away " << c.away;
  }
}

TEST(RunningLine, SaysWhichVersionAnswers) {
  EXPECT_EQ(running_line(std::nullopt), "korvaned: not running.\n");
  EXPECT_EQ(running_line("0.9.0"), "korvaned: running, version 0.9.0.\n");
  EXPECT_EQ(running_line("0.8\x1b"),
            "korvaned: running, version 0.8 , and this korvane is 0.9.0: run `korvane autostart "
            "on` to start the korvaned of this build.\n");
}

}  // namespace
}  // namespace korvane::autostart
