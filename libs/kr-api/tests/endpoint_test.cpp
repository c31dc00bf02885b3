#include "kr_api/endpoint.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <random>

namespace fs = std::filesystem;

namespace {

fs::path fresh_dir() {
  static std::mt19937_64 rng{std::random_device{}()};
  return fs::temp_directory_path() / ("kr-api-" + std::to_string(rng()));
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

bool connects(const fs::path& p) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

TEST(Endpoint, NameReplacesEveryOtherCharacter) {
  EXPECT_EQ(kr_api::endpoint_path("/r", "S-1-5-21-1-2-3-1001"), "/r/korvane-S_1_5_21_1_2_3_1001");
  EXPECT_EQ(kr_api::endpoint_path("/r", "1000"), "/r/korvane-1000");
  EXPECT_EQ(kr_api::user_sid(), std::to_string(::getuid()));
}

TEST(Endpoint, OwnerOnlyAndTakenWhileAnotherListens) {
  const fs::path run = fresh_dir() / "run";
  const fs::path path = kr_api::endpoint_path(run, "1000");
  auto first = kr_api::Endpoint::create(path);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(mode_of(run), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_TRUE(connects(path));

  auto second = kr_api::Endpoint::create(path);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(
      second.error().message(),
      "talking to korvaned failed: " + path.string() +
          " is taken (Address already in use): another korvaned, or another program, holds it");
  fs::remove_all(run.parent_path());
}

TEST(Endpoint, SocketLeftByAGoneProgramIsReplaced) {
  const fs::path run = fresh_dir() / "run";
  const fs::path path = kr_api::endpoint_path(run, "1000");
  {
    auto gone = kr_api::Endpoint::create(path);
    ASSERT_TRUE(gone.ok());
  }
  ASSERT_TRUE(fs::exists(path));
  auto again = kr_api::Endpoint::create(path);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_TRUE(connects(path));
  fs::remove_all(run.parent_path());
}
