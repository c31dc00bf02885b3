#pragma once

// What tests that run programs as another user share: the account they run them as, and the
// whole of a small file.

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace kr_test {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes `bytes` as the whole of the file `p`, making its folder first.
inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The unprivileged account tests run programs as: KORVANE_TEST_USER, made by scripts/dev.
struct TestUser {
  uid_t uid = 0;
  gid_t gid = 0;
  static std::optional<TestUser> find() {
    const char* name = std::getenv("KORVANE_TEST_USER");
    const passwd* pw = ::getpwnam(name ? name : "korvane-test");
    if (pw == nullptr) return std::nullopt;
    return TestUser{pw->pw_uid, pw->pw_gid};
  }
};

// For a benchmark of two whole computers named `program`: the test user, when this process is
// root (network namespaces need it) and the user exists; otherwise none, with the line that
// says why the benchmark is skipped printed.
inline std::optional<TestUser> desk_bench_user(const char* program) {
  if (::getuid() != 0) {
    std::printf("%s: skipped: it needs root for its network namespaces\n", program);
    return std::nullopt;
  }
  auto user = TestUser::find();
  if (!user) {
    std::printf("%s: skipped: the test user korvane-test is missing: run scripts/dev\n", program);
  }
  return user;
}

// Gives `dir` and everything below it to `user`; links are given themselves, not followed.
inline void give_tree(const std::filesystem::path& dir, const TestUser& user) {
  if (::lchown(dir.c_str(), user.uid, user.gid) != 0) return;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (::lchown(e.path().c_str(), user.uid, user.gid) != 0) return;
  }
}

}  // namespace kr_test
