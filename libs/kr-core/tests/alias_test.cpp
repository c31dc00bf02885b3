#include "kr_core/alias.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using kr_core::Alias;
using kr_core::AliasClash;
using kr_core::AliasError;

TEST(Alias, ReadsTrimmedTextOrRefuses) {
  struct Case {
    std::string text;
    std::optional<AliasError> refused;
    std::optional<std::string> alias;
  };
  const std::string sixty_four(64, 'x');
  const std::vector<Case> cases = {
      {"Studio Mac", {}, "Studio Mac"},
      {"  living room \n", {}, "living room"},
      {sixty_four, {}, sixty_four},
      {"  " + sixty_four + "\t", {}, sixty_four},  // the limit applies after trimming
      {"\u00e9" + std::string(62, 'x'), {}, "\u00e9" + std::string(62, 'x')},  // 64 bytes
      {sixty_four + "x", AliasError::TooLong, {}},
      {"\u00e9" + std::string(63, 'x'), AliasError::TooLong, {}},  // 65 bytes
      {"a\tb", AliasError::Control, {}},
      {"a\nb", AliasError::Control, {}},
      {"a\u0085b", AliasError::Control, {}},
      {"a\x7f"
       "b",
       AliasError::Control,
       {}},
      {"a\u009fb", AliasError::Control, {}},
      {std::string("a\0b", 3), AliasError::Control, {}},
      {"a\u200bb", {}, "a\u200bb"},  // a format character is not a control character
      {"   ", {}, std::nullopt},
      {"", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = Alias::parse(std::string_view(c.text));
    ASSERT_EQ(read.ok(), !c.refused) << c.text;
    if (c.refused) {
      EXPECT_EQ(read.error(), *c.refused) << c.text;
      continue;
    }
    ASSERT_EQ(read->has_value(), c.alias.has_value()) << c.text;
    if (c.alias) {
      EXPECT_EQ((*read)->str(), *c.alias);
    }
  }
  auto absent = Alias::parse(std::optional<std::string_view>());
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
}

TEST(Alias, Sentences) {
  EXPECT_EQ(kr_core::message(AliasError::TooLong), "an alias is at most 64 bytes");
  EXPECT_EQ(fmt::format("{}", AliasError::Control),
            "an alias cannot hold a line break, a tab or another control character");
  EXPECT_EQ(AliasClash::taken_name("studio").message(),
            "that is the name of another computer, studio");
  EXPECT_EQ(fmt::format("{}", AliasClash::taken_alias("office")),
            "that is already what office is called");
  EXPECT_EQ(AliasClash::taken_alias("office").seat(), "office");
}
