#pragma once

// What tests that run programs as another user share: the account they run them as, and the
// whole of a small file.

#include <pwd.h>
#include <sys/types.h>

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

}  // namespace kr_test
