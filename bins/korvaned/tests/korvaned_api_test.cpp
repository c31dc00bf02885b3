// korvaned's local socket as a real process: the Python client of tests/api runs its cases
// file of exact answer bytes against it (some through socat); a client that closes before
// its answer and a connection from another user leave it running, unanswered and unlogged.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>

#include "kr_test/process.hpp"
#include "kr_test/running_daemon.hpp"

using namespace korvaned_test;
using namespace std::chrono_literals;

namespace {

const std::string kStatus = "{\"api\":8,\"body\":{\"op\":\"status\"}}\n";

// The command that runs `tail` as `user` (when this test runs as root) or as the caller.
std::string as_user(const std::optional<TestUser>& user, const std::string& tail) {
  if (!user || ::getuid() != 0) return tail;
  return "setpriv --reuid=" + std::to_string(user->uid) + " --regid=" + std::to_string(user->gid) +
         " --clear-groups " + tail;
}

class KorvanedApi : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = TestUser::find();
    // A port of its own: another test's korvaned on the default port would keep this one's link,
    // and with it file transfer, from starting.
    fs::create_directories(home_.dir() / "config");
    std::ofstream(home_.dir() / "config" / "korvaned.toml") << "[link]\nport = 0\n";
    if (user_ && ::getuid() == 0) home_.give_to(*user_);
    proc_.emplace(std::vector<std::string>{}, &home_, ::getuid() == 0 ? user_ : std::nullopt);
    ASSERT_TRUE(wait_for_text(home_.log_file(), kReady)) << home_.log();
    const uid_t uid = (user_ && ::getuid() == 0) ? user_->uid : ::getuid();
    socket_ = home_.dir() / "run" / ("korvane-" + std::to_string(uid));
    for (auto until = std::chrono::steady_clock::now() + kLimit;
         !fs::exists(socket_) && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(fs::exists(socket_)) << home_.log();
    // The socket file appears when korvaned binds it, a moment before it listens: on a loaded
    // machine a connection in between is refused. Wait until one is taken (and closed unused).
    std::string refused;
    for (auto until = std::chrono::steady_clock::now() + kLimit;;) {
      refused = connect_error();
      if (refused.empty() || std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(refused, "") << home_.log();
  }

  // Connects to korvaned's socket and closes at once: empty when the connection was taken.
  std::string connect_error() const {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    const std::string error = ok ? "" : std::strerror(errno);
    ::close(fd);
    return error;
  }

  // Runs the cases of tests/api/cases.py (all, or those named) as korvaned's own user.
  void run_cases(const std::string& names = "") {
    if (user_ && ::getuid() == 0) {
      // the test user must reach the scripts
      ::chmod(KR_TEST_DIR "/api", 0755);
    }
    int rc = 0;
    const std::string out =
        run_capture(as_user(user_, "/usr/bin/python3 -B " KR_TEST_DIR "/api/api_client.py " +
                                       socket_.string() + names),
                    rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("cases run"), std::string::npos) << out;
  }

  bool alive() { return !proc_->wait(0ms); }

  Home home_;
  std::optional<TestUser> user_;
  std::optional<Process> proc_;
  fs::path socket_;
};

}  // namespace

TEST_F(KorvanedApi, CasesFileOfExactAnswers) {
  run_cases();
  EXPECT_TRUE(alive());
  // Refused and unanswered connections leave no line in the log.
  const std::string log = home_.log();
  EXPECT_EQ(log.find("local API"), std::string::npos) << log;
  EXPECT_EQ(log.find("request"), std::string::npos) << log;
}

TEST_F(KorvanedApi, AnotherUserGetsNoByteAndNothingIsLogged) {
  if (::getuid() != 0 || !user_) GTEST_SKIP() << "needs root and the test user";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
      << std::strerror(errno) << "\n"
      << home_.log();
  (void)::send(fd, kStatus.data(), kStatus.size(), MSG_NOSIGNAL);
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 60000), 1);
  char buf[64];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  EXPECT_LE(n, 0);  // closed (or reset) without a byte
  ::close(fd);
  EXPECT_TRUE(alive());
  run_cases(" 'a close before the answer' 'api 7 with build 0.8.2'");
  EXPECT_TRUE(alive());
  const std::string log = home_.log();
  EXPECT_EQ(log.find("local API"), std::string::npos) << log;
}
