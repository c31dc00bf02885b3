// The bug report's text work: the secret forms and their removal, composing, the line scans,
// log tails, the file it writes and the time it is stamped with.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kr_test/temp_dir.hpp"
#include "kr_test/test_user.hpp"
#include "render/now_utc.hpp"
#include "report/report.hpp"
#include "report_key.hpp"

namespace fs = std::filesystem;
namespace report = korvane::report;

TEST(ReportSecrets, AKeyIsRemovedInEveryFormItIsWrittenIn) {
  EXPECT_EQ(report::key_forms(korvane_test::kReportKey), korvane_test::kReportKeyForms);
  // A key file that holds text is also removed as that text.
  const std::string text_key = "0123456789abcdefghijklmnopqrstuv";
  const auto forms = report::key_forms(text_key);
  ASSERT_EQ(forms.size(), 5u);
  EXPECT_EQ(forms[4], text_key);
  EXPECT_EQ(forms[2], "MDEyMzQ1Njc4OWFiY2RlZmdoaWprbG1ub3BxcnN0dXY");
}

TEST(ReportSecrets, APairingCodeIsRemovedInItsThreeForms) {
  const struct {
    const char* code;
    std::vector<std::string> forms;
  } cases[] = {
      {"482913", {"482 913", "482-913", "482913"}},
      {"482 913", {"482 913", "482-913", "482913"}},
      {"48-29-13", {"482 913", "482-913", "482913"}},
      {"1234567", {"123 4567", "123-4567", "1234567"}},
      {"48291", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> secrets = {"before"};
    report::add_code_forms(secrets, c.code);
    std::vector<std::string> expected = {"before"};
    expected.insert(expected.end(), c.forms.begin(), c.forms.end());
    EXPECT_EQ(secrets, expected) << c.code;
  }
}

TEST(ReportSecrets, ScrubReplacesEveryOccurrenceInListOrder) {
  const struct {
    std::string text;
    std::vector<std::string> secrets;
    std::string expected;
  } cases[] = {
      {"code 482 913 and 482913, again 482913.",
       {"482 913", "482-913", "482913"},
       "code [secret removed] and [secret removed], again [secret removed]."},
      // Non-overlapping, from the left: "aaa" in "aaaaa" is found once.
      {"aaaaa", {"aaa"}, "[secret removed]aa"},
      // A later form works on the text the earlier ones left.
      {"abc", {"b", "a[secret"}, "[secret removed] removed]c"},
      {"nothing here", {"", "xyz"}, "nothing here"},
  };
  for (const auto& c : cases) EXPECT_EQ(report::scrub(c.text, c.secrets), c.expected) << c.text;
}

TEST(ReportCompose, HeaderThenEachSectionEndingInALineEnd) {
  EXPECT_EQ(report::compose({{"About", "a\n"}, {"Empty", ""}, {"Open", "no end"}},
                            "2026-11-13 17:18:27 UTC"),
            "korvane report, written 2026-11-13 17:18:27 UTC\n"
            "Attach this file to the bug report. It holds no identity key, no pairing code and "
            "nothing typed; read it first if you like.\n"
            "\n== About\na\n"
            "\n== Empty\n\n"
            "\n== Open\nno end\n");
}

TEST(ReportSources, TomlValueIsALineScan) {
  const std::string text =
      "# a comment = not this\n"
      "name= \"desk\" \n"
      "  platform  =linux\r\n"
      "name = \"later\"\n"
      "Id = \"x\"\n"
      "quoted = \"\"\"a\"\"\"\n"
      "empty =\n";
  const struct {
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"name", "desk"},     {"platform", "linux"},       {"quoted", "a"},           {"empty", ""},
      {"id", std::nullopt}, {"# a comment", "not this"}, {"missing", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(report::toml_value(text, c.key), c.value) << c.key;
}

TEST(ReportSources, LogTailKeepsTheLast2000LinesCleaned) {
  kr_test::TempDir dir("report-tail");
  const fs::path log = dir.path() / "korvaned.log";
  std::string lines;
  std::string expected;
  for (int i = 1; i <= 5000; ++i) {
    lines += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
    if (i > 3000) expected += "line " + std::to_string(i) + "\n";
  }
  kr_test::write_file(log, lines);
  EXPECT_EQ(report::log_tail(log), expected);

  const struct {
    std::string bytes;
    std::string tail;
  } cases[] = {
      {"", "Empty.\n"},
      {"one\ntwo", "one\ntwo\n"},
      {"bell\a and \x1b[31mred\n", "bell  and  [31mred\n"},
      {"\n\n", "\n\n"},
  };
  for (const auto& c : cases) {
    kr_test::write_file(log, c.bytes);
    EXPECT_EQ(report::log_tail(log), c.tail) << c.bytes;
  }
  EXPECT_EQ(report::log_tail(dir.path() / "none.log"),
            "Not there: korvaned has not run as this user yet.\n");
  EXPECT_EQ(report::log_tail(dir.path()), "Cannot be read: it is not a regular file\n");
}

TEST(ReportSave, TheFileIsNewAndTheUsersAloneInTheFirstFolderThatTakesIt) {
  kr_test::TempDir dir("report-save");
  const fs::path first = dir.path() / "first";
  const fs::path second = dir.path() / "second";
  fs::create_directories(first);
  fs::create_directories(second);
  const std::string name = "korvane-report-20261113-171827.txt";

  auto saved = report::save("report text", "20261113-171827", {first, second});
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, first / name);
  EXPECT_EQ(kr_test::read_file(*saved), "report text");
  struct stat st {};
  ASSERT_EQ(::stat(saved->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // The same second again: the first folder's file stays as it was, the second takes it.
  auto again = report::save("second report", "20261113-171827", {first, second});
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, second / name);
  EXPECT_EQ(kr_test::read_file(first / name), "report text");

  // A link under the name in a shared folder is not followed: nothing is written through it.
  const fs::path third = dir.path() / "third";
  fs::create_directories(third);
  fs::create_symlink(dir.path() / "elsewhere.txt", third / name);
  auto refused = report::save("text", "20261113-171827", {first, third});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "cannot write " + (third / name).string());
  EXPECT_EQ(refused.error().causes, std::vector<std::string>{"File exists"});
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere.txt"));
}

TEST(ReportTime, TheLongAndTheCompactForm) {
  using namespace std::chrono;
  const struct {
    sys_seconds when;
    const char* long_text;
    const char* compact;
  } cases[] = {
      {sys_days{2026y / November / 13} + 17h + 18min + 27s, "2026-11-13 17:18:27 UTC",
       "20261113-171827"},
      {sys_days{2000y / February / 29} + 0s, "2000-02-29 00:00:00 UTC", "20000229-000000"},
      {sys_days{1969y / December / 31} + 23h, "1970-01-01 00:00:00 UTC", "19700101-000000"},
  };
  for (const auto& c : cases) {
    const auto text = korvane::render::utc_text(c.when + 999ms);
    EXPECT_EQ(text.long_text, c.long_text);
    EXPECT_EQ(text.compact, c.compact);
  }
}
