#include "kr_core/platform.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kr_core/platform_format.hpp"

using kr_core::Platform;

TEST(Platform, ReadsExactTextsElseOther) {
  struct Case {
    std::string text;
    Platform platform;
  };
  const std::vector<Case> cases = {
      {"macos", Platform::Macos},     {"linux", Platform::Linux}, {"windows", Platform::Windows},
      {"android", Platform::Android}, {"ios", Platform::Ios},     {"other", Platform::Other},
      {"Windows", Platform::Other},   {"IOS", Platform::Other},   {" linux", Platform::Other},
      {"linux ", Platform::Other},    {"", Platform::Other},      {"bsd", Platform::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kr_core::parse_platform(c.text), c.platform) << c.text;
  }
}

TEST(Platform, WritesTextFormWithWidthAndAlignment) {
  EXPECT_EQ(kr_core::to_text(Platform::Macos), "macos");
  EXPECT_EQ(kr_core::to_text(Platform::Other), "other");
  EXPECT_EQ(fmt::format("{}", Platform::Android), "android");
  EXPECT_EQ(fmt::format("[{:<9}]", Platform::Ios), "[ios      ]");
  EXPECT_EQ(fmt::format("[{:>9}]", Platform::Linux), "[    linux]");
  EXPECT_EQ(fmt::format("[{:^9}]", Platform::Windows), "[ windows ]");
  for (auto p : {Platform::Macos, Platform::Linux, Platform::Windows, Platform::Android,
                 Platform::Ios, Platform::Other}) {
    EXPECT_EQ(kr_core::parse_platform(kr_core::to_text(p)), p);
  }
}
