// korvaned on a home that fills up: changes to the list of paired computers that cannot be
// written answer failed through `korvane`, and what a restart reads back is what they said.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "kr_test/korvane_process.hpp"
#include "kr_test/process.hpp"
#include "kr_test/run_korvane.hpp"
#include "kr_test/running_daemon.hpp"
#include "kr_test/tmpfs.hpp"

using namespace korvaned_test;

namespace {

const std::string kFullDiskBeta(64, 'b');
const std::string kFullDiskGamma(64, 'c');

std::string full_disk_peer(const std::string& id, const std::string& name) {
  return "[[peer]]\nid = \"" + id + "\"\nname = \"" + name +
         "\"\nplatform = \"linux\"\npaired_at = 0\n\n[peer.grants]\nkeyboard = true\n"
         "pointer = true\nmonitor = true\nclipboard = true\nsound = true\nfiles = true\n\n";
}

// A home on a tmpfs of its own, small enough to fill in a moment; it belongs to `user`.
struct SmallTmpfsHome {
  Home home;
  kr_test::Tmpfs volume;
  fs::path filler = home.dir() / "filler";

  explicit SmallTmpfsHome(const TestUser& user) : volume(home.dir(), 4 << 20, user.uid, user.gid) {}
  // Writes to the filler until no byte more fits; how many it wrote.
  std::size_t fill() const {
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    std::vector<char> block(4096, 'x');
    std::size_t total = 0;
    for (;;) {
      const ssize_t n = ::write(fd, block.data(), block.size());
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
    // The last bytes a smaller write still fits.
    while (::write(fd, block.data(), 1) == 1) ++total;
    ::close(fd);
    return total;
  }
  void free_up() const { fs::remove(filler); }
};

struct FullDiskAlpha {
  const TestUser& user;
  const Home& home;
  std::optional<Process> proc;
  fs::path socket;

  FullDiskAlpha(const TestUser& user, const Home& home)
      : user(user),
        home(home),
        socket(home.dir() / "run" / ("korvane-" + std::to_string(user.uid))) {}

  void start() {
    proc.emplace(std::vector<std::string>{}, &home, user);
    for (auto until = std::chrono::steady_clock::now() + kLimit;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(50ms)) {
      if (fs::exists(socket) && korvane({"peers"}).status == 0) return;
    }
    ADD_FAILURE() << "korvaned did not come to answer\n" << home.log();
  }
  void stop() {
    ASSERT_TRUE(proc->wait_for_handler(SIGTERM));
    proc->signal(SIGTERM);
    auto exit = proc->wait(kLimit);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->status, 0) << exit->err;
    proc.reset();
  }
  korvane_test::Ran korvane(const std::vector<std::string>& args) const {
    return korvane_test::run_korvane(args, {"KORVANE_HOME=" + home.dir().string()}, kLimit, user);
  }
  std::string peers_file() const { return read_file(home.data() / "peers.toml"); }
};

TEST(KorvanedFullDisk, RosterChangesThatCannotBeSavedAnswerFailedAndARestartReadsWhatTheySaid) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs and run korvaned";
  auto user = TestUser::find();
  ASSERT_TRUE(user) << "the test user is missing: run scripts/dev";
  SmallTmpfsHome small(*user);
  ASSERT_TRUE(small.volume.mounted()) << "no tmpfs could be mounted: " << small.volume.error();
  const Home& home = small.home;
  fs::create_directories(home.config());
  fs::create_directories(home.data());
  std::ofstream(home.config() / "korvaned.toml")
      << "[seat]\nname = \"alpha\"\n\n[link]\nport = " << free_port() << "\n";
  std::ofstream(home.data() / "peers.toml")
      << "version = 1\n\n"
      << full_disk_peer(kFullDiskBeta, "beta") << full_disk_peer(kFullDiskGamma, "gamma");
  home.give_to(*user);

  FullDiskAlpha alpha(*user, home);
  alpha.start();
  ASSERT_GT(small.fill(), 0u);

  // Both changes fail, each saying that it holds only until korvaned stops.
  auto forget = alpha.korvane({"peers", "forget", "beta"});
  EXPECT_EQ(forget.status, 1) << forget.out << forget.err;
  EXPECT_NE((forget.out + forget.err)
                .find("forgot beta only until korvaned stops: the list of paired computers could "
                      "not be saved ("),
            std::string::npos)
      << forget.out << forget.err;
  EXPECT_NE((forget.out + forget.err)
                .find("so beta is paired again, with its grants, when korvaned starts next"),
            std::string::npos)
      << forget.out << forget.err;
  auto address = alpha.korvane({"peers", "address", "gamma", "192.168.1.20:47400"});
  EXPECT_EQ(address.status, 1) << address.out << address.err;
  EXPECT_NE((address.out + address.err)
                .find("korvane looks for gamma at 192.168.1.20:47400 only until korvaned stops: "
                      "the list of paired computers could not be saved ("),
            std::string::npos)
      << address.out << address.err;
  // Until then beta is forgotten here.
  auto listed = alpha.korvane({"peers"});
  EXPECT_EQ(listed.out.find("beta"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("gamma"), std::string::npos) << listed.out;
  ASSERT_NO_FATAL_FAILURE(alpha.stop());

  // The restart reads beta paired again, gamma without the address: as the answers said.
  small.free_up();
  EXPECT_NE(alpha.peers_file().find(kFullDiskBeta), std::string::npos);
  EXPECT_EQ(alpha.peers_file().find("192.168.1.20"), std::string::npos);
  alpha.start();
  listed = alpha.korvane({"peers"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("beta"), std::string::npos) << listed.out;

  // Forgetting again once there is room saves it for good.
  ASSERT_GT(small.fill(), 0u);
  forget = alpha.korvane({"peers", "forget", "beta"});
  EXPECT_EQ(forget.status, 1) << forget.out << forget.err;
  small.free_up();
  forget = alpha.korvane({"peers", "forget", "beta"});
  EXPECT_EQ(forget.status, 0) << forget.out << forget.err;
  EXPECT_NE(forget.out.find("forgot beta: it can no longer connect to this computer"),
            std::string::npos)
      << forget.out << forget.err;
  EXPECT_EQ(alpha.peers_file().find(kFullDiskBeta), std::string::npos) << alpha.peers_file();
  EXPECT_NE(alpha.peers_file().find(kFullDiskGamma), std::string::npos) << alpha.peers_file();
  ASSERT_NO_FATAL_FAILURE(alpha.stop());
  alpha.start();
  listed = alpha.korvane({"peers"});
  EXPECT_EQ(listed.out.find("beta"), std::string::npos) << listed.out;
  ASSERT_NO_FATAL_FAILURE(alpha.stop());
}

}  // namespace
