// The login entry's command line, its text as the desktop's own validator reads it, and how an
// entry found on disk is judged.

#include "autostart/login_entry.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "kr_test/desktop_entry.hpp"
#include "kr_test/temp_dir.hpp"

namespace korvane::autostart {
namespace {

// desktop-file-validate's verdict on `text`.
std::string validate(const std::string& text, int& rc) {
  kr_test::TempDir dir;
  const auto file = dir.path() / "korvane.desktop";
  std::ofstream(file) << text;
  return kr_test::validate_entry(file, rc);
}

TEST(LoginEntry, CommandLinesAreValidEntriesThatGiveThePathBack) {
  struct Case {
    std::string path;
    std::string exec;
  } cases[] = {
      {"/opt/korvane/korvaned", R"("/opt/korvane/korvaned")"},
      {"/home/me/my apps/korvaned", R"("/home/me/my apps/korvaned")"},
      {"/home/me/é ü/korvaned", R"("/home/me/é ü/korvaned")"},
      {"/x/ #;&|<>*?~=!()[]{},@+/korvaned", R"("/x/ #;&|<>*?~=!()[]{},@+/korvaned")"},
  };
  for (const auto& c : cases) {
    auto made = command_line(c.path);
    ASSERT_TRUE(std::holds_alternative<std::string>(made)) << c.path;
    const auto& exec = std::get<std::string>(made);
    EXPECT_EQ(exec, c.exec);
    const std::string entry = entry_text(exec);
    EXPECT_EQ(entry, "[Desktop Entry]\nType=Application\nName=korvaned\nExec=" + c.exec + "\n");
    int rc = -1;
    EXPECT_EQ(validate(entry, rc), "") << c.path;
    EXPECT_EQ(rc, 0) << c.path;
    EXPECT_EQ(kr_test::unescape_exec(kr_test::exec_of(entry)), c.path);
  }
}

const std::string kSystemd = ", which systemd cannot start at login";

TEST(LoginEntry, PathsNoEntryCanNameAreRefused) {
  struct Case {
    std::string path;
    std::string shown;
    std::string reason;
  } cases[] = {
      {"/a\"b/korvaned", R"("/a\"b/korvaned")", "holds a double quote"},
      {"/a\nb/korvaned", R"("/a\nb/korvaned")", "holds a control character"},
      {"/a\tb/korvaned", R"("/a\tb/korvaned")", "holds a control character"},
      {"/a\x7f"
       "b/korvaned",
       R"("/a\u{7f}b/korvaned")", "holds a control character"},
      {"/a\xc2\x85"
       "b/korvaned",
       R"("/a\u{85}b/korvaned")", "holds a control character"},
      {"bin/korvaned", R"("bin/korvaned")", "is not absolute"},
      {"", R"("")", "is not absolute"},
      {"/a\xff/korvaned", "\"/a\xef\xbf\xbd/korvaned\"", "is not plain text"},
      {"/it's/korvaned", R"("/it's/korvaned")", "holds a single quote" + kSystemd},
      {"/a$b/korvaned", R"("/a$b/korvaned")", "holds a dollar sign" + kSystemd},
      {"/tick`s/korvaned", R"("/tick`s/korvaned")", "holds a backtick" + kSystemd},
      {"/100%/korvaned", R"("/100%/korvaned")", "holds a percent sign" + kSystemd},
      {"/back\\slash/korvaned", R"("/back\\slash/korvaned")", "holds a backslash" + kSystemd},
  };
  for (const auto& c : cases) {
    auto made = command_line(c.path);
    ASSERT_TRUE(std::holds_alternative<Failure>(made)) << c.path;
    const auto& error = std::get<Error>(std::get<Failure>(made));
    EXPECT_EQ(error.message,
              "korvaned's path " + c.shown + " " + c.reason +
                  ", so no login entry can name it: move korvane and korvaned to a folder with a "
                  "plain name, then run `korvane autostart on` there");
  }
}

// The entry through the session's own start: systemd's generator makes a unit of it that
// systemd-analyze finds sound and that starts korvaned's path. A path with a character systemd
// cannot carry is refused; the entry the desktop's rules alone would give for it (escaped as
// they say) makes no unit, or a broken one.
TEST(LoginEntry, TheSessionsSystemdStartsEveryEntryWrittenAndNoneRefused) {
  struct Case {
    std::string folder;
    std::string refused;       // the reason; empty when the entry is written
    std::string desktop_exec;  // for a refused path: its Exec by the desktop's rules alone
  } cases[] = {
      {"plain", "", ""},
      {"a space", "", ""},
      {"é ü", "", ""},
      {"#;&|<>*?~=!()[]{},@+", "", ""},
      {"it's", "holds a single quote" + kSystemd, "it's"},
      {"a$b", "holds a dollar sign" + kSystemd, R"(a\\$b)"},
      {"tick`s", "holds a backtick" + kSystemd, R"(tick\\`s)"},
      {"100%", "holds a percent sign" + kSystemd, "100%%"},
      {"back\\slash", "holds a backslash" + kSystemd, R"(back\\\\slash)"},
  };
  const std::string missing = kr_test::missing_session_tools();
  if (!missing.empty())
    GTEST_SKIP() << "needs " << missing << " to start login entries as a session does";
  kr_test::TempDir dir;
  const auto config = dir.path() / "config";
  std::filesystem::create_directories(config / "autostart");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto daemon = dir.path() / c.folder / "korvaned";
    std::filesystem::create_directories(daemon.parent_path());
    std::ofstream(daemon) << "#!/bin/sh\n";
    std::filesystem::permissions(daemon, std::filesystem::perms::owner_all);
    auto made = command_line(daemon);
    std::string exec;
    if (c.refused.empty()) {
      ASSERT_TRUE(std::holds_alternative<std::string>(made));
      exec = std::get<std::string>(made);
    } else {
      ASSERT_TRUE(std::holds_alternative<Failure>(made));
      const auto& error = std::get<Error>(std::get<Failure>(made));
      EXPECT_NE(error.message.find(" " + c.refused + ", so no login entry can name it"),
                std::string::npos)
          << error.message;
      exec = "\"" + (dir.path() / c.desktop_exec / "korvaned").string() + "\"";
    }
    std::ofstream(config / "autostart" / "korvane.desktop") << entry_text(exec);
    const auto unit = kr_test::session_unit(config, "korvane.desktop");
    if (c.refused.empty()) {
      ASSERT_TRUE(unit.made) << unit.said;
      EXPECT_EQ(unit.verify_rc, 0) << unit.said;
      // The program it starts, unquoted as systemd reads it.
      std::string program = unit.exec_start;
      if (program.starts_with(':')) program.erase(0, 1);
      if (program.starts_with('"')) program = program.substr(1, program.size() - 2);
      EXPECT_EQ(program, daemon.string());
    } else {
      EXPECT_TRUE(!unit.made || unit.verify_rc != 0) << unit.exec_start;
    }
  }
}

TEST(LoginEntry, EntriesAreJudgedByTheirExecAndTheirSwitches) {
  const std::string ours = R"("/opt/k/korvaned")";
  const std::string head = "[Desktop Entry]\nType=Application\nName=korvaned\n";
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> exec;
    EntryState state;
  } cases[] = {
      {"as written", entry_text(ours), ours, EntryState::Ours},
      {"spaces around =", head + "Exec = " + ours + "\n", ours, EntryState::Ours},
      {"other program", head + "Exec=\"/opt/other/korvaned\"\n", ours, EntryState::Foreign},
      {"arguments added", head + "Exec=" + ours + " --x\n", ours, EntryState::Foreign},
      {"unquoted", head + "Exec=/opt/k/korvaned\n", ours, EntryState::Foreign},
      {"no Exec", head, ours, EntryState::Foreign},
      {"Exec in another group", head + "[Desktop Action x]\nExec=" + ours + "\n", ours,
       EntryState::Foreign},
      {"no command line of ours", entry_text(ours), std::nullopt, EntryState::Foreign},
      {"Hidden", entry_text(ours) + "Hidden=true\n", ours, EntryState::SwitchedOff},
      {"GNOME switch", entry_text(ours) + "X-GNOME-Autostart-enabled=false\n", ours,
       EntryState::SwitchedOff},
      {"switch before Exec", head + "Hidden=true\nExec=" + ours + "\n", ours,
       EntryState::SwitchedOff},
      {"switched on", entry_text(ours) + "Hidden=false\nX-GNOME-Autostart-enabled=true\n", ours,
       EntryState::Ours},
      {"switch in another group", entry_text(ours) + "[Other]\nHidden=true\n", ours,
       EntryState::Ours},
      {"foreign and hidden", head + "Exec=/bin/true\nHidden=true\n", ours, EntryState::SwitchedOff},
      {"CRLF lines", "[Desktop Entry]\r\nExec=" + ours + "\r\n", ours, EntryState::Ours},
  };
  for (const auto& c : cases) EXPECT_EQ(judge_entry(c.text, c.exec), c.state) << c.what;
}

}  // namespace
}  // namespace korvane::autostart
