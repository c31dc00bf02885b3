// `korvane firewall` as a real process against dbusmock's firewalld on a private system bus:
// the verdict line, the entries that let korvaned in, the exit status and the errors; `allow`
// and `remove` through stand-ins for pkexec and firewall-cmd, and the log they write.

#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>

#include "fake_korvaned.hpp"
#include "firewall.hpp"
#include "kr_test/firewalld_mock.hpp"
#include "kr_test/private_bus_test.hpp"
#include "kr_test/run_korvane.hpp"
#include "kr_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using kr_test::FirewalldMock;

const std::string kDaemon = (fs::path(KORVANE_PATH).parent_path() / "korvaned").string();

class KorvaneFirewall : public kr_test::PrivateBusTest {
 protected:
  // korvane firewall on a home whose korvaned.toml holds `settings`, with `bus` as the system bus.
  korvane_test::Ran firewall(const std::string& settings, const std::string& bus) {
    fs::create_directories(home_.path() / "config");
    std::ofstream(home_.path() / "config" / "korvaned.toml") << settings;
    return korvane_test::run_korvane(
        {"firewall"}, {"KORVANE_HOME=" + home_.path().string(), "DBUS_SYSTEM_BUS_ADDRESS=" + bus});
  }
  kr_test::TempDir home_;
};

TEST_F(KorvaneFirewall, SaysWhetherEveryZoneInUseLetsKorvanedInAndWhatDoes) {
  FirewalldMock firewalld(*bus_);
  ASSERT_TRUE(firewalld.start());
  const std::string link = "('50000', 'udp')";
  struct Case {
    const char* what;
    std::string active;
    std::string zones;
    bool panic;
    std::string out;
    int status;
  };
  const std::string allowed =
      "The firewall lets " + kDaemon + " in on UDP 50000 on the networks this computer is on.\n";
  const std::string missing = "The firewall's rules for " + kDaemon +
                              " do not let it in on UDP 50000 and 5353 on the networks this "
                              "computer is on: run `korvane firewall allow`.\n";
  const Case cases[] = {
      {"the port and mdns", "{'public': {}}",
       "{'public': " + FirewalldMock::zone("default", link, "'ssh', 'mdns'") + "}", false,
       allowed + "  allow rule \"50000/udp\": UDP ports 50000, zone public\n"
                 "  allow rule \"service mdns\": UDP ports 5353, zone public\n",
       0},
      {"a range and no 5353", "{'public': {}}",
       "{'public': " + FirewalldMock::zone("default", "('49000-51000', 'udp')", "") + "}", false,
       missing + "  allow rule \"49000-51000/udp\": UDP ports 49000-51000, zone public\n", 1},
      {"one of two zones lacks it", "{'public': {}, 'home': {}}",
       "{'public': " + FirewalldMock::zone("ACCEPT", "", "") +
           ", 'home': " + FirewalldMock::zone("default", "('5353', 'udp')", "") + "}",
       false,
       missing + "  allow rule \"target ACCEPT\": UDP ports *, zone public\n"
                 "  allow rule \"5353/udp\": UDP ports 5353, zone home\n",
       1},
      {"no active zone: the default one", "{}",
       "{'public': " + FirewalldMock::zone("ACCEPT", "", "") + "}", false,
       allowed + "  allow rule \"target ACCEPT\": UDP ports *, zone public\n", 0},
      {"panic mode", "{'public': {}}", "{'public': " + FirewalldMock::zone("ACCEPT", "", "") + "}",
       true,
       "firewalld's panic mode blocks " + kDaemon + ": other computers cannot reach this one.\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    firewalld.active(c.active);
    firewalld.zones(c.zones);
    firewalld.panic(c.panic);
    const auto ran = firewall("[link]\nport = 50000\n", bus_->address());
    EXPECT_EQ(ran.out, c.out);
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(ran.status, c.status);
  }
  // Without settings the port is korvaned's default.
  fs::remove(home_.path() / "config" / "korvaned.toml");
  firewalld.panic(false);
  firewalld.active("{'public': {}}");
  firewalld.zones("{'public': " + FirewalldMock::zone("default", "('47400', 'udp')", "'mdns'") +
                  "}");
  const auto ran = korvane_test::run_korvane(
      {"firewall"},
      {"KORVANE_HOME=" + home_.path().string(), "DBUS_SYSTEM_BUS_ADDRESS=" + bus_->address()});
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_EQ(
      ran.out.substr(0, ran.out.find('\n')),
      "The firewall lets " + kDaemon + " in on UDP 47400 on the networks this computer is on.");
}

// A bus without firewalld: nothing to check, and nothing is needed. No bus: it cannot tell.
TEST_F(KorvaneFirewall, WithoutFirewalldThereIsNothingToCheckAndWithoutABusItSaysWhy) {
  const auto no_owner = firewall("", bus_->address());
  EXPECT_EQ(no_owner.status, 0);
  EXPECT_EQ(no_owner.out,
            "firewalld does not run on this computer: there is no firewalld to check.\n");
  EXPECT_EQ(no_owner.err, "");
  const auto no_bus = firewall("", "unix:path=/nonexistent/korvane-no-bus");
  EXPECT_EQ(no_bus.status, 1);
  EXPECT_EQ(no_bus.out, "");
  EXPECT_EQ(no_bus.err, "Error: Cannot ask firewalld: no system bus: No such file or directory.\n");
}

}  // namespace

namespace {

using korvane_test::FakeKorvaned;

// `korvane firewall allow` and `remove` as the test user against the firewalld mock, with
// stand-ins for pkexec and firewall-cmd that keep their arguments, in folders of root's that the
// test build takes in place of the system's own; the stand-in firewall-cmd changes the zones the
// mock reads. Programs of the same names that the user could have put there come first on PATH.
class KorvaneFirewallChange : public kr_test::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    user_ = kr_test::TestUser::find();
    korvaned_.emplace(R"({"kind":"done","message":"Looked again."})", user_);
    // Root's folders, which the test user may read and run but not change.
    fs::permissions(system_.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    for (const auto& [folder, tool, script] :
         {std::tuple{"pk", "pkexec", "fake_pkexec.py"},
          std::tuple{"fw", "firewall-cmd", "fake_firewall_cmd.py"}}) {
      const auto path = system_.path() / folder / tool;
      write(path, "#!/bin/sh\nexec /usr/bin/python3 " KR_SOURCE_DIR "/bins/korvane/tests/py/" +
                      std::string(script) + " " + state_.path().string() + " \"$@\"\n");
      fs::permissions(path.parent_path(), kRunnable);
      fs::permissions(path, kRunnable);
      // The user's own program of that name, first on PATH: it leaves a mark if it ever runs.
      const auto planted = state_.path() / "planted" / tool;
      write(planted, "#!/bin/sh\necho \"$0\" >> " + (state_.path() / "planted-ran").string() +
                         "\nexec /bin/true\n");
      fs::permissions(planted, kRunnable);
    }
    pkexec("run");
    zones(
        "{'public': {'target': 'default', 'ports': [('22', 'tcp')], 'services': ['ssh']}, "
        "'my zone; x': {'target': 'default', 'ports': [], 'services': []}, "
        "'trusted': {'target': 'ACCEPT', 'ports': [], 'services': []}}");
    kr_test::give_tree(state_.path(), *user_);
    ASSERT_TRUE(firewalld_.start());
    firewalld_.zones_file((state_.path() / "zones").string());
    firewalld_.active("{'my zone; x': {}}");
    settings("[link]\nport = 50000\n");
  }
  void TearDown() override {
    // A stand-in pkexec left waiting is ended with its test.
    const auto pid = kr_test::read_file(state_.path() / "pkexec.pid");
    if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
    // Whatever the case, the user's own programs never ran.
    EXPECT_FALSE(fs::exists(state_.path() / "planted-ran"))
        << kr_test::read_file(state_.path() / "planted-ran");
  }

  static constexpr fs::perms kRunnable = fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec;

  void pkexec(const std::string& mode) { write(state_.path() / "pkexec-mode", mode); }
  void firewall_cmd(const std::string& mode) { write(state_.path() / "firewall-cmd-mode", mode); }
  void zones(const std::string& table) { write(state_.path() / "zones", table); }
  void settings(const std::string& text) {
    write(korvaned_->home() / "config" / "korvaned.toml", text);
  }
  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  std::string state(const std::string& name) { return kr_test::read_file(state_.path() / name); }
  fs::path system(const std::string& name) const { return system_.path() / name; }

  // korvane firewall `args` as the test user, taking pkexec and firewall-cmd from `folders` of
  // root's (joined by ":"), with the user's own programs of those names first on its PATH.
  korvane_test::Ran firewall(std::vector<std::string> args, const std::string& folders = "pk:fw") {
    std::string taken;
    for (std::size_t at = 0; at <= folders.size();) {
      const auto colon = std::min(folders.find(':', at), folders.size());
      taken += (taken.empty() ? "" : ":") + system(folders.substr(at, colon - at)).string();
      at = colon + 1;
    }
    args.insert(args.begin(), "firewall");
    return korvane_test::run_korvane(
        args,
        {korvaned_->home_env(), bus_->env(), "KORVANE_TEST_PROGRAM_FOLDERS=" + taken,
         "PATH=" + (state_.path() / "planted").string() + ":/usr/bin:/bin"},
        std::chrono::seconds(90), user_);
  }

  std::optional<kr_test::TestUser> user_;
  kr_test::TempDir state_;
  kr_test::TempDir system_;
  std::optional<FakeKorvaned> korvaned_;
  FirewalldMock firewalld_{*bus_};
};

const std::string kPorts = "50000/udp,5353/udp";

TEST_F(KorvaneFirewallChange, AllowAddsBothPortsToTheZonesInUseAndTheDefaultThenLooksAgain) {
  const auto ran = firewall({"allow"});
  EXPECT_EQ(ran.out, "The firewall lets " + kDaemon +
                         " in now, on every network (zones my zone; x, public).\n");
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.status, 0);
  // One administrator's run of the shell, every value an argument of its own.
  const auto run = nlohmann::json::parse(state("pkexec.log"));
  ASSERT_EQ(run.size(), 9u) << run.dump();
  EXPECT_EQ(run[0], "/bin/sh");
  EXPECT_EQ(run[1], "-c");
  const std::vector<std::string> rest(run.begin() + 3, run.end());
  EXPECT_EQ(rest, (std::vector<std::string>{"korvane-firewall", system("fw/firewall-cmd").string(),
                                            "add", kPorts, "my zone; x", "public"}));
  // Runtime first, then the saved settings, zone by zone.
  EXPECT_EQ(state("firewall-cmd.log"),
            "[\"--zone=my zone; x\", \"--add-port=50000/udp\", \"--add-port=5353/udp\"]\n"
            "[\"--zone=public\", \"--add-port=50000/udp\", \"--add-port=5353/udp\"]\n"
            "[\"--zone=my zone; x\", \"--permanent\", \"--add-port=50000/udp\", "
            "\"--add-port=5353/udp\"]\n"
            "[\"--zone=public\", \"--permanent\", \"--add-port=50000/udp\", "
            "\"--add-port=5353/udp\"]\n");
  EXPECT_TRUE(korvaned_->wait_for_requests(korvane_test::line(R"({"op":"firewall-check"})")));
  const auto log = kr_test::read_file(korvaned_->home() / "logs" / "firewall.log");
  EXPECT_TRUE(log.ends_with(" UTC allow: the firewall lets " + kDaemon +
                            " in now, on every network (zones my zone; x, public)\n"))
      << log;

  // Allowed now: nothing more runs, and korvaned is asked again.
  fs::remove(state_.path() / "pkexec.log");
  const auto again = firewall({"allow"});
  EXPECT_EQ(again.out,
            "Rules for " + kDaemon + " already let it in on UDP 50000,5353 on every network.\n");
  EXPECT_EQ(again.status, 0);
  EXPECT_FALSE(fs::exists(state_.path() / "pkexec.log"));
}

TEST_F(KorvaneFirewallChange, AFailedAllowSaysWhyWithTheVerdictItFound) {
  struct Case {
    const char* pkexec;
    const char* firewall_cmd;
    const char* folders;
    std::vector<std::string> args;
    std::string said;   // pkexec's or firewall-cmd's own words on standard error
    std::string error;  // as firewall.log keeps it
  };
  const std::string was = " (the firewall's rules for it were Missing)";
  const std::string pkexec_says = "Error executing command as another user: ";
  const Case cases[] = {
      {"dismiss",
       "change",
       "pk:fw",
       {"allow"},
       pkexec_says + "Request dismissed\n",
       "the administrator prompt was turned down" + was},
      {"deny",
       "change",
       "pk:fw",
       {"allow"},
       pkexec_says + "Not authorized\n\nThis incident has been reported.\n",
       "the administrator prompt was turned down or refused" + was},
      {"no-agent",
       "change",
       "pk:fw",
       {"allow"},
       pkexec_says + "No authentication agent found.\n",
       "cannot ask for an administrator: pkexec ended with status 127" + was},
      // 126 and 127 without pkexec's words may be the status of what it ran.
      {"127",
       "change",
       "pk:fw",
       {"allow"},
       "",
       "pkexec or firewall-cmd failed (exit status 127)" + was},
      {"run",
       "exit 126",
       "pk:fw",
       {"allow"},
       "",
       "pkexec or firewall-cmd failed (exit status 126)" + was},
      {"run",
       "exit 127",
       "pk:fw",
       {"allow"},
       "",
       "pkexec or firewall-cmd failed (exit status 127)" + was},
      {"run",
       "change",
       "fw",
       {"allow"},
       "",
       "cannot ask for an administrator: pkexec is not installed in " + system("fw").string() +
           was},
      {"run",
       "fail",
       "pk:fw",
       {"allow"},
       "Error: INVALID_ZONE: my zone; x\n",
       "firewall-cmd failed (exit status 112)" + was},
      {"sleep",
       "change",
       "pk:fw",
       {"allow", "--unattended"},
       "",
       "nobody answered the administrator prompt within 20 seconds" + was},
      {"run",
       "ignore",
       "pk:fw",
       {"allow"},
       "",
       "firewalld took the change, and the firewall still does not let " + kDaemon +
           " in (Missing)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    pkexec(c.pkexec);
    firewall_cmd(c.firewall_cmd);
    const auto ran = firewall(c.args, c.folders);
    std::string shown = c.error;
    shown[0] = static_cast<char>(std::toupper(shown[0]));
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, c.said + "Error: " + shown + ".\n");
    EXPECT_EQ(ran.status, 1);
    const auto log = kr_test::read_file(korvaned_->home() / "logs" / "firewall.log");
    EXPECT_TRUE(log.ends_with(" UTC allow failed: " + c.error + "\n")) << log;
  }
  // korvaned is asked to look again only after a change that worked.
  EXPECT_EQ(korvaned_->requests(), "");
}

// pkexec and firewall-cmd are never the user's own programs first on PATH, and never programs
// that someone other than root could have changed: such a one is refused before anything runs.
TEST_F(KorvaneFirewallChange, OnlyRootsOwnPkexecAndFirewallCmdRunAsAdministrator) {
  const auto allowed = firewall({"allow"});
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_EQ(nlohmann::json::parse(state("pkexec.log"))[4], system("fw/firewall-cmd").string());
  EXPECT_FALSE(fs::exists(state_.path() / "planted-ran"));

  const std::string uid = std::to_string(user_->uid);
  const std::string pkexec_not = ", so pkexec is not run with an administrator's rights";
  const std::string fw_not = ", so firewall-cmd is not run with an administrator's rights";
  struct Case {
    const char* what;
    fs::path changed;
    bool to_user;  // else writable by `perms` besides the owner's rights
    fs::perms perms;
    std::string error;
  };
  const Case cases[] = {
      {"pkexec is the user's",
       system("pk/pkexec"),
       true,
       {},
       "cannot ask for an administrator: " + system("pk/pkexec").string() + " belongs to user " +
           uid + pkexec_not + " (the firewall's rules for it were Missing)"},
      {"its group may change firewall-cmd", system("fw/firewall-cmd"), false,
       fs::perms::group_write,
       "cannot change firewalld: " + system("fw/firewall-cmd").string() +
           " can be changed by its group" + fw_not},
      {"everyone may change pkexec's folder", system("pk"), false, fs::perms::others_write,
       "cannot ask for an administrator: " + system("pk").string() +
           " can be changed by every user" + pkexec_not +
           " (the firewall's rules for it were Missing)"},
      {"firewall-cmd's folder is the user's",
       system("fw"),
       true,
       {},
       "cannot change firewalld: " + system("fw").string() + " belongs to user " + uid + fw_not},
  };
  zones(
      "{'public': {'target': 'default', 'ports': [], 'services': []}, "
      "'my zone; x': {'target': 'default', 'ports': [], 'services': []}}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(state_.path() / "pkexec.log");
    if (c.to_user) {
      ASSERT_EQ(::chown(c.changed.c_str(), user_->uid, user_->gid), 0);
    } else {
      fs::permissions(c.changed, c.perms, fs::perm_options::add);
    }
    const auto ran = firewall({"allow"});
    std::string shown = c.error;
    shown[0] = static_cast<char>(std::toupper(shown[0]));
    EXPECT_EQ(ran.err, "Error: " + shown + ".\n");
    EXPECT_EQ(ran.status, 1);
    EXPECT_FALSE(fs::exists(state_.path() / "pkexec.log"));
    EXPECT_FALSE(fs::exists(state_.path() / "planted-ran"));
    if (c.to_user) {
      ASSERT_EQ(::chown(c.changed.c_str(), 0, 0), 0);
    } else {
      fs::permissions(c.changed, c.perms, fs::perm_options::remove);
    }
  }
}

TEST_F(KorvaneFirewallChange, RemoveTakesBothEntriesOutOfTheZonesThatListThem) {
  zones(
      "{'public': {'target': 'default', 'ports': [('50000', 'udp'), ('22', 'tcp')], "
      "'services': []}, "
      "'home': {'target': 'default', 'ports': [('5353', 'udp')], 'services': []}, "
      "'work': {'target': 'default', 'ports': [('50000', 'tcp')], 'services': []}}");
  const auto ran = firewall({"remove"});
  EXPECT_EQ(ran.out, "The firewall's rules for " + kDaemon + " are gone.\n");
  EXPECT_EQ(ran.status, 0);
  const auto run = nlohmann::json::parse(state("pkexec.log"));
  const std::vector<std::string> rest(run.begin() + 3, run.end());
  EXPECT_EQ(rest, (std::vector<std::string>{"korvane-firewall", system("fw/firewall-cmd").string(),
                                            "remove", kPorts, "public", "home"}));
  EXPECT_EQ(state("zones"),
            "{'public': {'target': 'default', 'ports': [('22', 'tcp')], 'services': []}, "
            "'home': {'target': 'default', 'ports': [], 'services': []}, "
            "'work': {'target': 'default', 'ports': [('50000', 'tcp')], 'services': []}}");
  EXPECT_EQ(korvaned_->requests(), "");

  // Nothing listed: nothing runs.
  fs::remove(state_.path() / "pkexec.log");
  const auto none = firewall({"remove"});
  EXPECT_EQ(none.out, "The firewall has no rule for " + kDaemon + ".\n");
  EXPECT_EQ(none.status, 0);
  EXPECT_FALSE(fs::exists(state_.path() / "pkexec.log"));
  EXPECT_TRUE(kr_test::read_file(korvaned_->home() / "logs" / "firewall.log")
                  .ends_with(" UTC remove: the firewall has no rule for " + kDaemon + "\n"));
}

TEST_F(KorvaneFirewallChange, ThePortComesFromKorvanedsSettingsElseItsDefault) {
  const std::pair<std::string, std::string> cases[] = {
      {"[link]\nport = 5353\n", "5353/udp"},
      {"version = 2\n[link]\nport = 50000\n", "47400/udp,5353/udp"},
      {"[link\nport = 50000\n", "47400/udp,5353/udp"},
  };
  for (const auto& [text, ports] : cases) {
    SCOPED_TRACE(text);
    fs::remove(state_.path() / "pkexec.log");
    zones("{'public': {'target': 'default', 'ports': [], 'services': []}}");
    firewalld_.active("{'public': {}}");
    settings(text);
    const auto ran = firewall({"allow"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    const auto run = nlohmann::json::parse(state("pkexec.log"));
    ASSERT_EQ(run.size(), 8u);
    EXPECT_EQ(run[6], ports);
  }
}

}  // namespace

namespace korvane::firewall {
namespace {

// The log's line, and its move to firewall.log.1 when the line would take it past 4 MiB.
TEST(FirewallLog, ALineThatWouldPassFourMebibytesMovesTheLogFirstButNeverAnEmptyOne) {
  kr_test::TempDir dir;
  const auto file = dir.path() / "logs" / "firewall.log";
  const auto older = dir.path() / "logs" / "firewall.log.1";
  const std::string line = "2026-12-16 05:00:00 UTC allow: done\n";
  struct Case {
    const char* what;
    std::uintmax_t before;  // bytes in the log; none when there is no log
    std::optional<std::uintmax_t> moved;
  };
  const Case cases[] = {
      {"no log yet", 0, std::nullopt},
      {"room for the line", kLogLimit - line.size(), std::nullopt},
      {"one byte too many", kLogLimit - line.size() + 1, kLogLimit - line.size() + 1},
      {"exactly 4 MiB", kLogLimit, kLogLimit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir.path() / "logs");
    if (c.before > 0) {
      fs::create_directories(file.parent_path());
      std::ofstream(file) << std::string(c.before, 'x');
    }
    log_append(dir.path() / "logs", "2026-12-16 05:00:00 UTC", "allow",
               kr_core::Result<std::string, std::string>(std::string("done")));
    if (c.moved) {
      EXPECT_EQ(fs::file_size(older), *c.moved);
      EXPECT_EQ(kr_test::read_file(file), line);
    } else {
      EXPECT_FALSE(fs::exists(older));
      EXPECT_EQ(fs::file_size(file), c.before + line.size());
    }
  }
  // An empty log is never moved, however long the line.
  fs::remove_all(dir.path() / "logs");
  fs::create_directories(file.parent_path());
  std::ofstream(file).close();
  const std::string long_error(kLogLimit + 10, 'e');
  log_append(dir.path() / "logs", "T", "remove",
             kr_core::Result<std::string, std::string>(kr_core::Err{long_error}));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_EQ(kr_test::read_file(file), "T remove failed: " + long_error + "\n");
}

// The first line makes the folder and the file as korvaned makes its own: the user's alone.
TEST(FirewallLog, AFolderAndLogMadeForTheFirstLineAreTheUsersAlone) {
  kr_test::TempDir dir;
  const auto logs = dir.path() / "logs";
  log_append(logs, "T", "allow", kr_core::Result<std::string, std::string>(std::string("done")));
  ASSERT_EQ(kr_test::read_file(logs / "firewall.log"), "T allow: done\n");
  EXPECT_EQ(fs::status(logs).permissions() & fs::perms::mask, fs::perms::owner_all);
  EXPECT_EQ(fs::status(logs / "firewall.log").permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace korvane::firewall
