#include "kr_crash/crash_hook.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kr_store/crash_files.hpp"

using kr_crash::format_crash_text;
using kr_crash::kCrashLimit;
using kr_store::parse_crash_name;

TEST(CrashText, Template) {
  std::vector<char> buf(kCrashLimit + 64);
  const std::size_t n = format_crash_text(buf.data(), buf.size(), "korvane", "(unnamed)",
                                          "a.cpp:3:7", "(no message)", "frame0\nframe1");
  EXPECT_EQ(std::string(buf.data(), n),
            "korvane 0.9.0 stopped on an internal error.\nOS: linux x86_64\nThread: (unnamed)\n"
            "Where: a.cpp:3:7\nWhat: (no message)\n\nBacktrace:\nframe0\nframe1\n");
}

TEST(CrashText, LongTextIsCutAtACharacterBoundary) {
  std::vector<char> buf(kCrashLimit + 4096);
  for (std::size_t pad = 0; pad < 3; ++pad) {
    // Two-byte characters placed so that one of them straddles the limit for some pad.
    std::string message(pad, 'x');
    while (message.size() < 100'000) message += "\xc3\xa9";
    const std::size_t n =
        format_crash_text(buf.data(), buf.size(), "korvaned", "main", "w:1:1", message, "bt");
    const std::string text(buf.data(), n);
    ASSERT_LE(n, kCrashLimit + 7);
    ASSERT_EQ(text.substr(text.size() - 7), "\n[cut]\n");
    const std::string kept = text.substr(0, text.size() - 7);
    // The kept part ends on a whole character.
    const unsigned char last = static_cast<unsigned char>(kept.back());
    EXPECT_TRUE(last == 'x' || last == 0xa9 || last < 0x80) << pad;
    EXPECT_GE(kept.size(), kCrashLimit - 1);
  }
}

TEST(CrashText, ExactLimitIsNotCut) {
  std::vector<char> buf(kCrashLimit + 4096);
  const std::size_t head =
      format_crash_text(buf.data(), buf.size(), "korvaned", "main", "w:1:1", "", "");
  const std::string message(kCrashLimit - head, 'm');
  const std::size_t n =
      format_crash_text(buf.data(), buf.size(), "korvaned", "main", "w:1:1", message, "");
  EXPECT_EQ(n, kCrashLimit);
  EXPECT_NE(std::string(buf.data(), n).substr(n - 7), "\n[cut]\n");
}

TEST(CrashName, Parsing) {
  struct Case {
    const char* name;
    bool ok;
    const char* program;
    std::uint64_t number;
  } cases[] = {
      {"crash-korvaned-42.txt", true, "korvaned", 42},
      {"crash-a-b-7.txt", true, "a-b", 7},
      {"crash-x-+7.txt", true, "x", 7},
      {"crash-x-007.txt", true, "x", 7},
      {"crash-x-18446744073709551615.txt", true, "x", 18446744073709551615ull},
      {"crash-x-18446744073709551616.txt", false, "", 0},
      {"crash--5.txt", false, "", 0},
      {"crash-x-.txt", false, "", 0},
      {"crash-x-7.TXT", false, "", 0},
      {"crash-x-7z.txt", false, "", 0},
      {"crash-7.txt", false, "", 0},
      {"crash-x-+.txt", false, "", 0},
      {"crash-\xff-1.txt", false, "", 0},
  };
  for (const auto& c : cases) {
    auto parsed = parse_crash_name(c.name);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(parsed->program, c.program);
      EXPECT_EQ(parsed->number, c.number);
    }
  }
}
