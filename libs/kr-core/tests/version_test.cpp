// The version texts, and the processor a build names: the compiler's target, as the header
// reads for each target clang can compile for and for this build's own compiler.

#include "kr_core/version.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "kr_core/build_target.hpp"
#include "kr_test/temp_dir.hpp"

TEST(Version, TextAndApi) {
  EXPECT_EQ(kr_core::kVersion, "0.9.0");
  EXPECT_EQ(kr_core::kApiVersion, 8u);
}

namespace {

// A shell command's standard output and error, and its wait status in `rc`.
std::string run(const std::string& command, int& rc) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  rc = ::pclose(p);
  return out;
}

TEST(BuildTarget, TheArchitectureIsTheCompilersTarget) {
#if defined(__x86_64__)
  EXPECT_STREQ(kr_core::kArchitecture, "x86_64");
#elif defined(__aarch64__)
  EXPECT_STREQ(kr_core::kArchitecture, "aarch64");
#endif
  EXPECT_STREQ(kr_core::kSystem, "linux");

  if (!std::filesystem::exists("/usr/bin/clang++")) {
    GTEST_SKIP() << "needs /usr/bin/clang++ to compile the header for other processors";
  }
  kr_test::TempDir dir;
  const auto source = dir.path() / "target.cpp";
  std::ofstream(source) << "#include \"kr_core/build_target.hpp\"\n"
                           "constexpr bool same(const char* a, const char* b) {\n"
                           "  while (*a && *a == *b) { ++a; ++b; }\n"
                           "  return *a == *b;\n"
                           "}\n"
                           "static_assert(same(kr_core::kArchitecture, EXPECTED), \"named\");\n";
  const std::pair<const char*, const char*> cases[] = {
      {"x86_64-linux-gnu", "x86_64"},   {"i686-linux-gnu", "x86"},
      {"aarch64-linux-gnu", "aarch64"}, {"arm-linux-gnueabihf", "arm"},
      {"riscv64-linux-gnu", "riscv64"}, {"powerpc64le-linux-gnu", "powerpc64"},
      {"s390x-linux-gnu", "s390x"},
  };
  for (const auto& [target, name] : cases) {
    SCOPED_TRACE(target);
    int rc = -1;
    const std::string said =
        run(std::string("/usr/bin/clang++ -std=c++20 -fsyntax-only --target=") + target +
                " -I" KR_SOURCE_DIR "/libs/kr-core/include -DEXPECTED='\"" + name + "\"' '" +
                source.string() + "'",
            rc);
    EXPECT_EQ(rc, 0) << said;
  }
}

}  // namespace
