// `korvane autostart on|off|status` as real processes: korvane beside a korvaned (the real one
// or a stand-in on its socket), as the test user, on a home of its own.

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "kr_test/desktop_entry.hpp"
#include "kr_test/side_by_side.hpp"

namespace {

namespace fs = std::filesystem;
using kr_test::ProgramStash;
using kr_test::SideBySide;

const std::string kNote =
    "Note: KORVANE_HOME is set in this shell, but korvaned started at login will not see it, and "
    "uses the usual places.\n";
const std::string kStandInSays =
    "korvaned 0.9.0 is running on desk.\n"
    "korvaned says: disk full\n"
    "korvaned says: second\n"
    "Next, pair it with another computer: run `korvane pair` here, then `korvane pair --join` on "
    "the other one and type the code.\n";
const std::string kOffLine =
    "Autostart: off. Run `korvane autostart on` to start korvaned now and at every login.\n";
const std::string kRunning = "korvaned: running, version 0.9.0.\n";
const std::string kNotRunning = "korvaned: not running.\n";

std::string on_text(const SideBySide& side) {
  return kNote + "Autostart is on: the desktop session starts " + side.daemon_path().string() +
         " at every login.\nEntry: " + side.entry().string() +
         "\nKeep korvaned where it is, or run `korvane autostart on` again after moving it.\n";
}

std::string on_line(const SideBySide& side) {
  return "Autostart: on. The desktop session, from " + side.entry().string() + ", starts " +
         side.daemon_path().string() + " at every login.\n";
}

std::string off_text(const SideBySide& side) {
  return "Autostart is off: " + side.entry().string() + " is gone.\nkorvaned is stopped.\n";
}

// The session and the standard descriptors of a running process.
std::string session_of(int pid) {
  const std::string stat = kr_test::read_file("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string state, ppid, pgrp, session;
  rest >> state >> ppid >> pgrp >> session;
  return session;
}
std::string fd_target(int pid, int fd) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec)
      .string();
}

// The real korvaned from a folder whose name holds characters a shell or a desktop would read:
// the entry is valid, names it, and the session's systemd would start it; korvaned runs on by
// itself, and `off` takes both away again.
TEST(KorvaneAutostart, OnStartsKorvanedFromAnAwkwardFolderAndOffStopsIt) {
  SideBySide side("a space # ; & | ü = end", ProgramStash::get().korvaned());
  fs::create_directories(side.korvane_home() / "config");
  std::ofstream(side.korvane_home() / "config" / "korvaned.toml")
      << "[seat]\nname = \"desk\"\n[link]\nport = 0\n";
  ::chown((side.korvane_home() / "config").c_str(), side.user().uid, side.user().gid);
  ::chown((side.korvane_home() / "config" / "korvaned.toml").c_str(), side.user().uid,
          side.user().gid);

  const auto on = side.run({"autostart", "on"});
  EXPECT_EQ(on.status, 0) << on.err;
  EXPECT_EQ(on.err, "");
  const std::string said = on_text(side) + "korvaned 0.9.0 is running on desk.\n";
  EXPECT_EQ(on.out.substr(0, said.size()), said);
  EXPECT_TRUE(on.out.ends_with(
      "Next, pair it with another computer: run `korvane pair` here, then `korvane pair --join` "
      "on the other one and type the code.\n"))
      << on.out;

  int rc = -1;
  EXPECT_EQ(kr_test::validate_entry(side.entry(), rc), "");
  EXPECT_EQ(rc, 0);
  const std::string entry = kr_test::read_file(side.entry());
  EXPECT_EQ(kr_test::unescape_exec(kr_test::exec_of(entry)), side.daemon_path().string());
  if (const auto missing = kr_test::missing_session_tools(); missing.empty()) {
    const auto unit = kr_test::session_unit(side.entry().parent_path().parent_path(),
                                            side.entry().filename().string());
    EXPECT_TRUE(unit.made) << unit.said;
    EXPECT_EQ(unit.verify_rc, 0) << unit.said;
  } else {
    std::cerr << "The entry is not tried as the session starts it: this computer has no " << missing
              << ".\n";
  }

  // korvane has ended; korvaned answers on, in a session of its own, with nothing of korvane's.
  const int pid = kr_test::socket_server(side.socket());
  ASSERT_GT(pid, 0);
  EXPECT_NE(session_of(pid), session_of(::getpid()));
  EXPECT_NE(session_of(pid), std::to_string(pid));
  for (int fd : {0, 1, 2}) EXPECT_EQ(fd_target(pid, fd), "/dev/null") << fd;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), side.bin());

  const auto status = side.run({"autostart", "status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out, on_line(side) + kRunning);

  const auto off = side.run({"autostart", "off"});
  EXPECT_EQ(off.status, 0) << off.err;
  EXPECT_EQ(off.err, "");
  EXPECT_EQ(off.out, off_text(side));
  EXPECT_FALSE(fs::exists(side.entry()));
  EXPECT_TRUE(kr_test::wait_gone(pid));

  const auto after = side.run({"autostart", "status"});
  EXPECT_EQ(after.status, 1);
  EXPECT_EQ(after.err, "");
  EXPECT_EQ(after.out, kOffLine + kNotRunning);
}

// Healthy once `on` wrote the entry and korvaned answers; each way it is not makes status say
// so and exit 1, and `on` mends a switched-off entry by writing it anew.
TEST(KorvaneAutostart, StatusIsHealthyOnlyWithOurEntryAndKorvanedAnswering) {
  SideBySide side("bin", ProgramStash::get().stand_in());
  const pid_t server = side.serve(side.daemon_path(), "failed");
  const auto on = side.run({"autostart", "on"});
  EXPECT_EQ(on.status, 0) << on.err;
  EXPECT_EQ(on.out, on_text(side) + kStandInSays);
  const std::string ours = kr_test::read_file(side.entry());
  EXPECT_EQ(ours, "[Desktop Entry]\nType=Application\nName=korvaned\nExec=\"" +
                      side.daemon_path().string() + "\"\n");

  const auto healthy = side.run({"autostart", "status"});
  EXPECT_EQ(healthy.status, 0);
  EXPECT_EQ(healthy.out, on_line(side) + kRunning);

  const std::string foreign_line =
      "Autostart: on, but the desktop session, from " + side.entry().string() +
      ", starts something this korvane did not write: another copy of korvane wrote it, or it "
      "was edited. Run `korvane autostart on` to make it start " +
      side.daemon_path().string() + ".\n";
  struct Case {
    const char* what;
    std::optional<std::string> entry;  // none: no file
    std::string first_line;
  } cases[] = {
      {"missing", std::nullopt, kOffLine},
      {"foreign", "[Desktop Entry]\nType=Application\nName=x\nExec=/usr/bin/true\n", foreign_line},
      {"hidden", ours + "Hidden=true\n", kOffLine},
      {"switched off for GNOME", ours + "X-GNOME-Autostart-enabled=false\n", kOffLine},
  };
  for (const auto& c : cases) {
    fs::remove(side.entry());
    if (c.entry) std::ofstream(side.entry()) << *c.entry;
    const auto ran = side.run({"autostart", "status"});
    EXPECT_EQ(ran.status, 1) << c.what;
    EXPECT_EQ(ran.err, "") << c.what;
    EXPECT_EQ(ran.out, c.first_line + kRunning) << c.what;
  }

  // `on` over the switched-off entry writes it without the switch.
  const auto mended = side.run({"autostart", "on"});
  EXPECT_EQ(mended.status, 0) << mended.err;
  EXPECT_EQ(kr_test::read_file(side.entry()), ours);

  ::kill(server, SIGKILL);
  side.reap(server);
  const auto stopped = side.run({"autostart", "status"});
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(stopped.out, on_line(side) + kNotRunning);

  fs::remove(side.daemon_path());
  const auto gone = side.run({"autostart", "status"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.out, on_line(side) + kNotRunning + "korvaned is not beside this korvane, in " +
                          side.bin().string() + ".\n");
}

// A folder no entry can name: refused before anything is written.
TEST(KorvaneAutostart, OnRefusesAFolderNoEntryCanName) {
  struct Case {
    std::string folder;
    std::string shown;
    std::string reason;
  } cases[] = {
      {"say \"hi\"", R"(say \"hi\")", "holds a double quote"},
      {"two\nlines", R"(two\nlines)", "holds a control character"},
      {"100%", "100%", "holds a percent sign, which systemd cannot start at login"},
      {"it's", "it's", "holds a single quote, which systemd cannot start at login"},
  };
  for (const auto& c : cases) {
    SideBySide side(c.folder, ProgramStash::get().stand_in());
    const auto ran = side.run({"autostart", "on"});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, kNote);
    const std::string shown = side.bin().parent_path().string() + "/" + c.shown + "/korvaned";
    EXPECT_EQ(ran.err, "Error: korvaned's path \"" + shown + "\" " + c.reason +
                           ", so no login entry can name it: move korvane and korvaned to a "
                           "folder with a plain name, then run `korvane autostart on` there\n");
    EXPECT_FALSE(fs::exists(side.entry().parent_path()));
    EXPECT_EQ(kr_test::socket_server(side.socket()), -1);
  }
}

// As root, nothing that changes the entry or korvaned runs, and korvaned is not even asked.
TEST(KorvaneAutostart, RootIsRefusedBeforeAnythingIsAsked) {
  SideBySide side("bin", ProgramStash::get().stand_in());
  side.serve(side.daemon_path(), "failed");
  fs::create_directories(side.entry().parent_path());
  std::ofstream(side.entry()) << "[Desktop Entry]\nExec=/usr/bin/true\n";
  for (const auto& args :
       {std::vector<std::string>{"autostart", "on"}, std::vector<std::string>{"autostart", "off"},
        std::vector<std::string>{"start"}}) {
    const auto ran = side.run(args, {}, /*as_root=*/true);
    EXPECT_EQ(ran.status, 1) << args.back();
    EXPECT_EQ(ran.err,
              "Error: this terminal runs as root, and korvaned must run as you: open a normal "
              "terminal, not with sudo, and run this command there\n")
        << args.back();
  }
  EXPECT_EQ(kr_test::read_file(side.entry()), "[Desktop Entry]\nExec=/usr/bin/true\n");
  EXPECT_EQ(side.requests(), "");
}

}  // namespace
