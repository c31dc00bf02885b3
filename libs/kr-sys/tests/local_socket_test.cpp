// The local listening socket against real Unix sockets in a private folder.
#include "kr_sys/local_socket.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

struct Folder {
  fs::path path = fs::temp_directory_path() / ("kr-local-socket-" + std::to_string(::getpid()));
  Folder() {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
};

// 0 when a connection to `path` is taken, else the errno of the connect.
int connect_errno(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int err = rc == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

}  // namespace

TEST(LocalSocket, TheFileAppearsOnlyOnceItTakesConnections) {
  Folder folder;
  const fs::path path = folder.path / "korvane-1000";
  std::atomic<int> round{-1};
  std::atomic<int> tried{-1};  // the last round whose file the watcher connected to
  std::atomic<int> refused{0};
  std::atomic<bool> done{false};
  // Connects the moment the file exists; a socket that did not listen yet would refuse.
  std::thread watcher([&] {
    while (!done.load()) {
      const int now = round.load();
      if (now < 0 || tried.load() == now || ::access(path.c_str(), F_OK) != 0) continue;
      if (connect_errno(path) == ECONNREFUSED) ++refused;
      tried = now;
    }
  });
  constexpr int kRounds = 300;
  for (int i = 0; i < kRounds; ++i) {
    round = i;
    auto fd = kr_sys::listen_local_stream(path, 0600);
    ASSERT_TRUE(fd) << fd.error().code.message();
    // The listener stays until the watcher has tried it.
    while (tried.load() != i) std::this_thread::yield();
    fs::remove(path);
    kr_sys::close_descriptor(*fd);
  }
  done = true;
  watcher.join();
  EXPECT_EQ(refused.load(), 0) << "of " << kRounds << " connects";
}

TEST(LocalSocket, ModeIsSetAndNoStagedNameIsLeft) {
  Folder folder;
  const fs::path path = folder.path / "korvane-1000";
  auto fd = kr_sys::listen_local_stream(path, 0600);
  ASSERT_TRUE(fd);
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator{}), 1);
  EXPECT_EQ(connect_errno(path), 0);

  // A second listener on a name that answers is refused and leaves the first one serving.
  auto second = kr_sys::listen_local_stream(path, 0600);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, std::make_error_code(std::errc::address_in_use));
  EXPECT_EQ(connect_errno(path), 0);
  kr_sys::close_descriptor(*fd);

  // The file left behind no longer answers, so the next listener replaces it.
  EXPECT_EQ(connect_errno(path), ECONNREFUSED);
  auto third = kr_sys::listen_local_stream(path, 0600);
  ASSERT_TRUE(third);
  EXPECT_EQ(connect_errno(path), 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator{}), 1);
  kr_sys::close_descriptor(*third);
}
