// The build and system lines: os-release as the first file that names the system gives it.
#include "version_lines.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kr_test/temp_dir.hpp"

namespace fs = std::filesystem;

TEST(VersionLines, TheSystemsNameComesFromTheFirstOsReleaseThatGivesIt) {
  kr_test::TempDir dir("os-release");
  const fs::path etc = dir.path() / "etc-os-release";
  const fs::path lib = dir.path() / "lib-os-release";
  const std::string lib_text = "NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n";
  const struct {
    const char* what;
    std::optional<std::string> etc;
    std::optional<std::string> lib;
    const char* name;
  } cases[] = {
      {"both", "PRETTY_NAME=\"Fedora Linux 40\"\n", lib_text, "Fedora Linux 40"},
      {"only the one in /usr/lib", std::nullopt, lib_text, "Debian GNU/Linux 12 (bookworm)"},
      {"none", std::nullopt, std::nullopt, "Linux"},
      {"no PRETTY_NAME in /etc", "NAME=Arch\n", lib_text, "Debian GNU/Linux 12 (bookworm)"},
      {"an empty one", "PRETTY_NAME=\"\"\n", std::nullopt, "Linux"},
      {"single quotes", "PRETTY_NAME='Alpine Linux v3.20'\n", std::nullopt, "Alpine Linux v3.20"},
      {"unquoted", "PRETTY_NAME=Gentoo\n", std::nullopt, "Gentoo"},
      {"escapes", "PRETTY_NAME=\"A \\\"B\\\" \\$C \\\\D \\`E\\` \\x\"\n", std::nullopt,
       "A \"B\" $C \\D `E` \\x"},
      {"comments and blanks", "# PRETTY_NAME=\"no\"\n\n  PRETTY_NAME=\"yes\"  \r\n", std::nullopt,
       "yes"},
      {"the first line wins", "PRETTY_NAME=one\nPRETTY_NAME=two\n", std::nullopt, "one"},
      {"a control character", "PRETTY_NAME=\"Evil\x1b[2J OS\"\n", std::nullopt, "Evil [2J OS"},
      {"a longer key", "PRETTY_NAME_X=no\n", std::nullopt, "Linux"},
  };
  for (const auto& c : cases) {
    fs::remove(etc);
    fs::remove(lib);
    if (c.etc) std::ofstream(etc) << *c.etc;
    if (c.lib) std::ofstream(lib) << *c.lib;
    const fs::path files[] = {etc, lib};
    EXPECT_EQ(korvane::os_name(files), c.name) << c.what;
  }
  // A folder where the file should be is passed over.
  fs::remove(etc);
  fs::create_directories(etc);
  const fs::path folder_first[] = {etc, lib};
  EXPECT_EQ(korvane::os_name(folder_first), "Linux");
}

TEST(VersionLines, BuildThenSystemAndKernel) {
  kr_test::TempDir dir("os-release");
  const fs::path file = dir.path() / "os-release";
  std::ofstream(file) << "PRETTY_NAME=\"Test OS 1\"\n";
  const fs::path files[] = {file};
  const auto lines = korvane::version_lines(files);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Build: x86_64 on linux");
  // The kernel's release as the system tells it to `uname -r`.
  std::string release;
  {
    FILE* uname = ::popen("uname -r", "r");
    ASSERT_NE(uname, nullptr);
    char buf[256] = {};
    if (std::fgets(buf, sizeof buf, uname)) release = buf;
    ::pclose(uname);
  }
  while (!release.empty() && release.back() == '\n') release.pop_back();
  EXPECT_EQ(lines[1], "OS: Test OS 1, kernel " + release);
}
