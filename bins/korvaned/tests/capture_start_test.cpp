#include "daemon/capture_start.hpp"

#include <gtest/gtest.h>

namespace korvaned::daemon {
namespace {

TEST(CaptureStart, MotionComesFromTheVariable) {
  struct Case {
    std::optional<std::string> value;
    bool hook;
    std::optional<std::string> warning;
  };
  const Case cases[] = {
      {std::nullopt, false, std::nullopt},
      {"raw", false, std::nullopt},
      {"HOOK", true, std::nullopt},
      {"Raw", false, std::nullopt},
      {"hooks", false,
       "KORVANE_WINDOWS_MOTION=hooks means nothing to korvaned: use raw or hook; using raw"},
      {"", false, "KORVANE_WINDOWS_MOTION= means nothing to korvaned: use raw or hook; using raw"},
  };
  for (const Case& c : cases) {
    const MotionChoice got = motion_choice(c.value);
    EXPECT_EQ(got.hook, c.hook) << c.value.value_or("(none)");
    EXPECT_EQ(got.warning, c.warning);
  }
}

}  // namespace
}  // namespace korvaned::daemon
