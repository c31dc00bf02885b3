#include "kr_store/read_text.hpp"

#include <gtest/gtest.h>

#include "kr_test/temp_folder.hpp"

namespace kr_store {
namespace {

using testing::put_file;
using testing::TempFolder;

TEST(ReadText, Utf8Validation) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain = 1\n", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xFF", false},
      {"a\x80", false},  // lone continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(is_utf8(c.text), c.valid) << c.text;
}

TEST(ReadText, MissingPresentBrokenAndUnreadable) {
  TempFolder tmp;
  auto missing = read_text(tmp / "none.toml");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  put_file(tmp / "ok.toml", std::string("a = 1\n\0", 7));
  auto ok = read_text(tmp / "ok.toml");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(**ok, std::string("a = 1\n\0", 7));

  put_file(tmp / "bad.toml", "name = \"\xFF\"\n");
  auto bad = read_text(tmp / "bad.toml");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(),
            (tmp / "bad.toml").string() + ": stream did not contain valid UTF-8");

  std::filesystem::create_directory(tmp / "dir.toml");
  auto dir = read_text(tmp / "dir.toml");
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().message(), (tmp / "dir.toml").string() + ": Is a directory (os error 21)");
}

}  // namespace
}  // namespace kr_store
