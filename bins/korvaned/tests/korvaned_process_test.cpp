// korvaned as a real process: arguments, refusals, single instance, identity, log, crash files
// and stopping.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kr_test/api_request.hpp"
#include "kr_test/process.hpp"
#include "kr_test/running_daemon.hpp"

using namespace korvaned_test;
using namespace std::chrono_literals;

namespace {

std::optional<TestUser> user_or_skip() {
  auto user = TestUser::find();
  return user;
}

// A UDP port free on every address just now, so that korvaneds started side by side by other
// tests do not take each other's link port and warn about it.
std::uint16_t free_udp_port() {
  const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  int off = 0;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_any;
  socklen_t len = sizeof a;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin6_port);
  }
  ::close(fd);
  return port;
}

// Whether `line` has the log's fixed form: timestamp, level in five, message.
bool is_log_line(const std::string& line) {
  if (line.size() < 31) return false;
  for (std::size_t i : {4u, 7u}) {
    if (line[i] != '-') return false;
  }
  if (line[10] != 'T' || line[13] != ':' || line[16] != ':' || line[19] != '.' || line[23] != 'Z' ||
      line[24] != ' ' || line[30] != ' ') {
    return false;
  }
  for (std::size_t i :
       {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u, 20u, 21u, 22u}) {
    if (line[i] < '0' || line[i] > '9') return false;
  }
  const std::string level = line.substr(25, 5);
  return level == "TRACE" || level == "DEBUG" || level == " INFO" || level == " WARN" ||
         level == "ERROR";
}

std::string line_with(const std::string& text, const std::string& needle) {
  const auto at = text.find(needle);
  if (at == std::string::npos) return {};
  return text.substr(at, text.find('\n', at + needle.size()) - at);
}

// Waits until a started korvaned is ready, stops it with `sig` and checks that it ended
// normally.
void stop_when_ready(Process& p, const Home& home, int sig) {
  ASSERT_TRUE(wait_for_text(home.log_file(), kReady)) << home.log();
  ASSERT_TRUE(p.wait_for_handler(sig));
  p.signal(sig);
  auto exit = p.wait(kLimit);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 0) << exit->err;
}

}  // namespace

TEST(KorvanedArguments, KeybindingsAndRefusals) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"--remove-keybindings"},
       0,
       "korvane keeps no keybindings in this OS's settings: nothing to remove\n",
       ""},
      {{"--remove-keybindings", "more", "words"},
       0,
       "korvane keeps no keybindings in this OS's settings: nothing to remove\n",
       ""},
      {{"--REMOVE-KEYBINDINGS"},
       2,
       "",
       "korvaned takes no arguments: `korvane autostart on` starts it, and `korvane` talks to "
       "it\n"},
      {{"status"},
       2,
       "",
       "korvaned takes no arguments: `korvane autostart on` starts it, and `korvane` talks to "
       "it\n"},
  };
  for (const auto& c : cases) {
    Process p(c.args, nullptr, std::nullopt);
    auto exit = p.wait(kLimit);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->status, c.status);
    EXPECT_EQ(exit->out, c.out);
    EXPECT_EQ(exit->err, c.err);
  }
}

TEST(KorvanedStart, RootIsRefusedWithoutTouchingTheHome) {
  Home home;
  Process p({}, &home, std::nullopt);  // the tests run as root
  auto exit = p.wait(kLimit);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 1);
  EXPECT_EQ(exit->err,
            "korvaned: korvaned must not run as root: another computer could then type into "
            "elevated windows here. Start it normally, without \"sudo\"\n");
  EXPECT_TRUE(fs::is_empty(home.dir()));
}

// A worker count korvaned cannot use ends the start with the reason in the log.
TEST(KorvanedStart, ABadWorkerCountEndsTheStart) {
  auto user = user_or_skip();
  ASSERT_TRUE(user);
  Home home;
  home.give_to(*user);
  Process p({}, &home, user, {"KORVANE_WORKER_THREADS=lots"});
  auto exit = p.wait(kLimit);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 1);
  EXPECT_NE(home.log().find(" ERROR korvaned could not start its runtime: KORVANE_WORKER_THREADS "
                            "must be a whole number of threads from 1 to 1024, not \"lots\"\n"),
            std::string::npos)
      << home.log();
}

TEST(KorvanedStart, FirstStartMakesAnIdentityAndARestartKeepsIt) {
  auto user = user_or_skip();
  ASSERT_TRUE(user) << "the test user is missing: run scripts/dev";
  Home home;
  home.give_to(*user);
  std::string first_seat;
  {
    Process p({}, &home, user);
    ASSERT_NO_FATAL_FAILURE(stop_when_ready(p, home, SIGINT));
    const std::string log = home.log();
    EXPECT_NE(log.find("this computer has a new identity; pair it with `korvane pair`"),
              std::string::npos);
    first_seat = line_with(log, "this seat is ");
    ASSERT_FALSE(first_seat.empty()) << log;
    // Neither the state file nor the settings lock file is made by a start.
    EXPECT_FALSE(fs::exists(home.data() / "state.toml"));
    EXPECT_FALSE(fs::exists(home.config() / "korvaned.toml.lock"));
  }
  const fs::path key = home.data() / "identity.key";
  ASSERT_EQ(fs::file_size(key), 32u);
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fs::resize_file(home.log_file(), 0);
  {
    Process p({}, &home, user);
    ASSERT_NO_FATAL_FAILURE(stop_when_ready(p, home, SIGTERM));
    const std::string log = home.log();
    EXPECT_EQ(log.find("new identity"), std::string::npos);
    EXPECT_NE(log.find(first_seat), std::string::npos) << log;
    // The engine stops in order and says so.
    const auto stopping = log.find(
        " INFO stopping (Linux is logging out or shutting down): keyboard and mouse come home "
        "first\n");
    ASSERT_NE(stopping, std::string::npos) << log;
    EXPECT_NE(log.find(" INFO stopped\n", stopping), std::string::npos) << log;
  }
}

TEST(KorvanedStart, DamagedIdentityEndsTheStartAndIsLeftAlone) {
  auto user = user_or_skip();
  ASSERT_TRUE(user);
  Home home;
  fs::create_directories(home.data());
  const std::string damaged(31, '\x07');
  { std::ofstream(home.data() / "identity.key", std::ios::binary) << damaged; }
  fs::permissions(home.data() / "identity.key", fs::perms::owner_read | fs::perms::owner_write);
  home.give_to(*user);
  Process p({}, &home, user);
  auto exit = p.wait(kLimit);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 1);
  const std::string path = (home.data() / "identity.key").string();
  EXPECT_NE(home.log().find(" ERROR " + path +
                            " is damaged (31 bytes, expected 32). It is this computer's identity"),
            std::string::npos)
      << home.log();
  EXPECT_EQ(read_file(home.data() / "identity.key"), damaged);
}

TEST(KorvanedStart, SecondInstanceForTheSameHomeLeavesTheFirstAlone) {
  auto user = user_or_skip();
  ASSERT_TRUE(user);
  Home home;
  home.give_to(*user);
  Process first({}, &home, user);
  ASSERT_TRUE(wait_for_text(home.log_file(), kReady)) << home.log();
  Process second({}, &home, user);
  auto exit = second.wait(kLimit);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 0);
  EXPECT_EQ(exit->err,
            "korvaned: korvaned is already running for this user: `korvane status` talks to it\n");
  EXPECT_NE(home.log().find("Z INFO korvaned is already running for this user: `korvane status` "
                            "talks to it\n"),
            std::string::npos)
      << home.log();
  EXPECT_FALSE(first.wait(0ms)) << "the first instance must still run";
  ASSERT_TRUE(first.wait_for_handler(SIGINT));
  first.signal(SIGINT);
  auto first_exit = first.wait(kLimit);
  ASSERT_TRUE(first_exit);
  EXPECT_EQ(first_exit->status, 0);
}

// A test build of korvaned told to meet a fault: a roster writer whose thread cannot start
// leaves korvaned serving with the ERROR said, and what it is asked to change is not saved; an
// engine that stops on an internal error ends korvaned with status 1 and the ERROR, without a
// crash file. peers.toml stays whole either way.
TEST(KorvanedFaults, EachFaultIsMetAndNothingOnDiskIsLost) {
  struct Case {
    const char* fault;
    std::string error;  // the ERROR line's message
    bool serves;        // korvaned runs on and answers
  } cases[] = {
      {"roster-thread",
       "the list of paired computers will not be saved this time (Resource temporarily "
       "unavailable): restart korvaned",
       true},
      {"engine",
       "the engine ended abnormally: the engine met the fault this test build was told to put in",
       false},
  };
  const std::string peers =
      "version = 1\n\n[[peer]]\nid = \"" + std::string(64, 'a') +
      "\"\nname = \"tower\"\nplatform = \"linux\"\npaired_at = 0\n\n[peer.grants]\n"
      "keyboard = true\npointer = true\nmonitor = true\nclipboard = true\nsound = true\n"
      "files = true\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    auto user = user_or_skip();
    ASSERT_TRUE(user);
    Home home;
    fs::create_directories(home.config());
    fs::create_directories(home.data());
    std::ofstream(home.config() / "korvaned.toml") << "[link]\nport = " << free_udp_port() << "\n";
    std::ofstream(home.data() / "peers.toml") << peers;
    home.give_to(*user);
    Process p({}, &home, user, {std::string("KORVANE_TEST_FAULTS=") + c.fault});
    ASSERT_TRUE(wait_for_text(home.log_file(), " ERROR " + c.error + "\n", kLimit)) << home.log();
    if (c.serves) {
      const fs::path socket = home.dir() / "run" / ("korvane-" + std::to_string(user->uid));
      ASSERT_TRUE(wait_for_text(home.log_file(), "paired with tower", kLimit)) << home.log();
      for (auto until = std::chrono::steady_clock::now() + kLimit;
           !fs::exists(socket) && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(50ms);
      }
      EXPECT_NE(ask(*user, home, socket, R"({"op":"status"})").find(R"("kind":"status")"),
                std::string::npos)
          << home.log();
      // Forgetting holds only in memory: korvaned says so, and peers.toml still lists tower.
      const std::string forgot = ask(*user, home, socket, R"({"op":"peer-forget","name":"tower"})");
      EXPECT_NE(forgot.find("forgot tower only until korvaned stops"), std::string::npos) << forgot;
      ASSERT_TRUE(p.wait_for_handler(SIGTERM));
      p.signal(SIGTERM);
    }
    auto exit = p.wait(kLimit);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->status, c.serves ? 0 : 1) << exit->err << home.log();
    EXPECT_EQ(exit->signal, 0);
    for (const auto& e : fs::directory_iterator(home.logs())) {
      EXPECT_FALSE(e.path().filename().string().starts_with("crash-")) << e.path();
    }
    EXPECT_EQ(read_file(home.data() / "peers.toml"), peers);
  }
}

TEST(KorvanedLog, LinesHaveTheFixedFormat) {
  auto user = user_or_skip();
  ASSERT_TRUE(user);
  Home home;
  home.give_to(*user);
  Process p({}, &home, user);
  ASSERT_TRUE(wait_for_text(home.log_file(), kReady));
  ASSERT_TRUE(p.wait_for_handler(SIGINT));
  p.signal(SIGINT);
  ASSERT_TRUE(p.wait(kLimit));
  const std::string log = home.log();
  std::istringstream lines(log);
  std::string l;
  int count = 0;
  while (std::getline(lines, l)) {
    EXPECT_TRUE(is_log_line(l)) << l;
    ++count;
  }
  EXPECT_GE(count, 3);
  EXPECT_NE(log.find(" INFO korvaned 0.9.0 starting on linux, log at " + home.log_file().string()),
            std::string::npos);
}

TEST(KorvanedCrash, FatalSignalWritesACrashFileAndKeepsTheTenNewest) {
  auto user = user_or_skip();
  ASSERT_TRUE(user);
  Home home;
  fs::create_directories(home.logs());
  // Eleven older crash files of both programs.
  for (int i = 0; i < 11; ++i) {
    const std::string program = i % 2 ? "korvane" : "korvaned";
    std::ofstream(home.logs() / ("crash-" + program + "-" + std::to_string(1000 + i) + ".txt"))
        << "old";
  }
  home.give_to(*user);
  Process p({}, &home, user);
  ASSERT_TRUE(wait_for_text(home.log_file(), kReady));
  p.signal(SIGSEGV);
  auto exit = p.wait(kLimit);
  ASSERT_TRUE(exit);
  EXPECT_NE(exit->status, 0);

  std::vector<fs::path> crashes;
  for (auto& e : fs::directory_iterator(home.logs())) {
    if (e.path().filename().string().starts_with("crash-")) crashes.push_back(e.path());
  }
  EXPECT_EQ(crashes.size(), 10u);
  EXPECT_FALSE(fs::exists(home.logs() / "crash-korvaned-1000.txt"));
  EXPECT_FALSE(fs::exists(home.logs() / "crash-korvane-1001.txt"));
  EXPECT_TRUE(fs::exists(home.logs() / "crash-korvaned-1002.txt"));
  std::string crash;
  for (auto& c : crashes) {
    const std::string text = read_file(c);
    if (text != "old") crash = text;
  }
  ASSERT_FALSE(crash.empty());
  EXPECT_TRUE(crash.starts_with("korvaned 0.9.0 stopped on an internal error.\nOS: linux x86_64\n"))
      << crash;
  const std::string thread = line_with(crash, "\nThread: ");
  ASSERT_GT(thread.size(), std::string("\nThread: ").size()) << crash;
  EXPECT_NE(crash.find("\nWhere: signal SIGSEGV\n"), std::string::npos) << crash;
  EXPECT_NE(crash.find("\n\nBacktrace:\n"), std::string::npos);
  EXPECT_NE(crash.find("korvaned("), std::string::npos) << "frames name the program: " << crash;
  EXPECT_NE(home.log().find(" ERROR korvaned stopped on an internal error: "), std::string::npos);
}

// The summary of a start: chords, the shared monitor, the clipboard and Bluetooth, from the
// settings and the monitor configuration named by KORVANE_CONFIG.
TEST(KorvanedStart, SummaryNamesChordsMonitorClipboardAndBluetooth) {
  auto user = user_or_skip();
  ASSERT_TRUE(user);
  struct Case {
    std::string settings;
    std::optional<std::string> monitors;  // none: no file at the KORVANE_CONFIG path
    std::vector<std::string> lines;
    std::vector<std::string> absent;
  };
  const std::string two_monitors =
      "version = 1\nmachine = \"m\"\n\n[[monitors]]\nkey = \"XYZ:a0b1:SN1\"\nkey_source = "
      "\"Edid\"\nlabel = \"Office Left\"\nown_input = 17\nsettle_ms = 200\n\n[[monitors.peers]]\n"
      "name = \"laptop\"\ninput = 15\n\n[[monitors]]\nkey = \"ABC:0001:R9\"\nkey_source = "
      "\"Serial\"\nlabel = \"Office Right\"\n";
  const std::string defaults =
      "; chords: panic Ctrl+Alt+Super+Escape, next F11, home Ctrl+Alt+Super+H\n";
  const Case cases[] = {
      {"",
       std::nullopt,
       {defaults, " INFO the monitor does not follow the keyboard\n",
        " INFO the clipboard follows the keyboard, to and from each computer whose grant allows "
        "it\n"},
       {"Bluetooth", "this computer plays", " WARN "}},
      {"[keys]\nhome = \"f11\"\n\n[monitor]\nfollow = true\n\n[clipboard]\nfollow = false\n\n"
       "[bluetooth]\nreceiver = true\n",
       two_monitors,
       {" WARN in korvaned.toml, keys: F11 is set for both Next and Home: give each its own "
        "chord; the default chords are used until it is fixed\n",
        defaults,
        " INFO the monitor follows the keyboard, but the monitor config has 2 monitors (Office "
        "Left, Office Right): pick the one that follows in Settings, Monitor\n",
        " INFO the clipboard stays on each computer ([clipboard] follow is off)\n",
        " INFO this computer plays the sound of paired phones and Quests\n"},
       {}},
      {"[keys]\nnext = \"\"\nseats.laptop = \"Ctrl+Alt+L\"\n\n[monitor]\nfollow = true\ndisplay "
       "= \"left\"\n\n[bluetooth]\nheadset = \"aa:bb:cc:dd:ee:0f\"\nreceiver = true\n",
       two_monitors,
       {"; chords: panic Ctrl+Alt+Super+Escape, home Ctrl+Alt+Super+H, laptop Ctrl+Alt+L\n",
        " INFO monitor Office Left: this computer on input 17 and not measured whether it can "
        "reclaim it; peers: laptop 15; it follows the keyboard, settle 1000 ms\n",
        " INFO the Bluetooth headset AA:BB:CC:DD:EE:0F follows the keyboard when it is connected "
        "here, while the desk listens through it ([audio] listen = \"bluetooth\"); this computer "
        "plays the sound of paired phones and Quests\n"},
       {" WARN "}},
      {"[monitor]\nfollow = true\n",
       "version = 1\nmachine = \"m\"\n[[monitors]]\nkey = \"k\"\n",
       {" WARN the monitor config: parsing config at MONITORS: missing field `key_source` for key "
        "`monitors[0]` at line 3 column 1; the monitor does not follow the keyboard, and no other "
        "computer's request to switch it is taken, until it is fixed\n",
        " INFO the monitor follows the keyboard, but the monitor config: parsing config at "
        "MONITORS: missing field `key_source` for key `monitors[0]` at line 3 column 1\n"},
       {}},
  };
  for (const auto& c : cases) {
    Home home;
    fs::create_directories(home.config());
    const std::uint16_t port = free_udp_port();
    ASSERT_NE(port, 0);
    std::ofstream(home.config() / "korvaned.toml")
        << c.settings << "\n[link]\nport = " << port << "\n";
    const fs::path monitors = home.dir() / "monitors.toml";
    if (c.monitors) std::ofstream(monitors) << *c.monitors;
    home.give_to(*user);
    Process p({}, &home, user, {"KORVANE_CONFIG=" + monitors.string()});
    ASSERT_NO_FATAL_FAILURE(stop_when_ready(p, home, SIGINT));
    std::string log = home.log();
    // Started without an X display, korvaned says so once and runs on.
    const std::string no_display =
        " WARN there is no X display (DISPLAY is not set): keyboard and mouse stay on this "
        "computer and no other computer types here; start korvaned inside an X11 session\n";
    const auto at = log.find(no_display);
    ASSERT_NE(at, std::string::npos) << log;
    log.erase(at, no_display.size());
    EXPECT_EQ(log.find(no_display), std::string::npos) << log;
    // Nor is there a system bus: the firewall, sleep and shutdown warnings stand apart too.
    for (const char* no_bus : {" WARN korvaned cannot look at the firewall: no system bus",
                               " WARN logind did not register korvaned for sleep notices",
                               " WARN korvaned cannot hear logout and shutdown"}) {
      const auto from = log.find(no_bus);
      ASSERT_NE(from, std::string::npos) << log;
      log.erase(from, log.find('\n', from) + 1 - from);
    }
    // Nor are there DDC buses: a chosen monitor is said to be out of reach, over several lines.
    if (const auto from = log.find(" WARN the monitor that follows the keyboard is not reachable");
        from != std::string::npos) {
      const std::string end = "tries again at the next move\n";
      log.erase(from, log.find(end, from) + end.size() - from);
    }
    // The clipboard thread finds no display either; the engine may take its word before or after
    // the stop began.
    if (const auto from = log.find(" WARN the clipboard does not follow the keyboard: there is no "
                                   "X display (DISPLAY is not set)");
        from != std::string::npos) {
      log.erase(from, log.find('\n', from) + 1 - from);
    }
    // With the phone receiver on, the Bluetooth thread cannot reach BlueZ without a bus either.
    if (const auto from = log.find(" WARN Bluetooth, receiver under [bluetooth]: the devices that "
                                   "can play here cannot be listed (no system bus: ");
        from != std::string::npos) {
      log.erase(from, log.find('\n', from) + 1 - from);
    }
    for (std::string line : c.lines) {
      if (auto at = line.find("MONITORS"); at != std::string::npos) {
        line.replace(at, 8, monitors.string());
      }
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    for (const auto& text : c.absent) EXPECT_EQ(log.find(text), std::string::npos) << log;
    // The monitor configuration is only read, never written.
    EXPECT_EQ(fs::exists(monitors), c.monitors.has_value());
    if (c.monitors) {
      EXPECT_EQ(read_file(monitors), *c.monitors);
    }
  }
}

TEST(KorvanedStart, ThePaceThreadRunsBesideTheEngine) {
  auto user = user_or_skip();
  ASSERT_TRUE(user) << "the test user is missing: run scripts/dev";
  Home home;
  home.give_to(*user);
  Process p({}, &home, user);
  ASSERT_TRUE(wait_for_text(home.log_file(), kReady)) << home.log();
  // The engine starts after the summary: its threads may come a little later.
  const fs::path tasks = "/proc/" + std::to_string(p.pid()) + "/task";
  auto thread_names = [&] {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
      std::string name = read_file(task.path() / "comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      names.push_back(name);
    }
    return names;
  };
  std::vector<std::string> names;
  const auto until = std::chrono::steady_clock::now() + kLimit;
  do {
    names = thread_names();
    if (std::find(names.begin(), names.end(), "korvaned-pace") != names.end()) break;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < until);
  // One pace thread, the one whose wake times the engine sends.
  EXPECT_EQ(std::count(names.begin(), names.end(), "korvaned-pace"), 1)
      << ::testing::PrintToString(names);
  ASSERT_NO_FATAL_FAILURE(stop_when_ready(p, home, SIGTERM));
  EXPECT_EQ(home.log().find("no thread to pace the pointer"), std::string::npos);
}
