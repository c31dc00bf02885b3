#include "render/numbers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

TEST(RenderNumbers, Milliseconds) {
  const std::pair<std::uint32_t, std::string> cases[] = {
      {0, "0.00"},   {42, "0.04"}, {94, "0.09"},    {95, "0.1"},
      {9949, "9.9"}, {9950, "10"}, {123456, "123"}, {4294967295u, "4294967"},
  };
  for (const auto& [us, text] : cases) EXPECT_EQ(korvane::render::ms_text(us), text) << us;
}

TEST(RenderNumbers, Durations) {
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0 s"}, {59, "59 s"}, {60, "1 min"}, {61, "1 min 1 s"}, {3600, "60 min"},
  };
  for (const auto& [s, text] : cases) EXPECT_EQ(korvane::render::duration_text(s), text) << s;
}
