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
      {"/home/me/a$b/korvaned", R"("/home/me/a\\$b/korvaned")"},
      {"/home/me/100%/korvaned", R"("/home/me/100%%/korvaned")"},
      {"/home/me/back\\slash/korvaned", R"("/home/me/back\\\\slash/korvaned")"},
      {"/home/me/tick`s/korvaned", R"("/home/me/tick\\`s/korvaned")"},
      {"/home/me/é ü/korvaned", R"("/home/me/é ü/korvaned")"},
      {"/x/ $%\\`'#;&|<>*?~=/korvaned", R"("/x/ \\$%%\\\\\\`'#;&|<>*?~=/korvaned")"},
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
