// Where received files go: the downloads folder from the environment and the user's folders file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "files/start.hpp"
#include "kr_test/temp_dir.hpp"

namespace korvaned::files::downloads_test {
namespace {

namespace fs = std::filesystem;

struct Case {
  const char* what;
  std::map<std::string, std::string> env;  // "@" stands for the test's folder
  const char* user_dirs;                   // written to <folder>/config/user-dirs.dirs; none
  const char* want;                        // "@" stands for the test's folder
};

std::string at(const std::string& text, const fs::path& folder) {
  std::string out = text;
  if (auto p = out.find('@'); p != std::string::npos) out.replace(p, 1, folder.string());
  return out;
}

struct Downloads : ::testing::TestWithParam<Case> {};

TEST_P(Downloads, Folder) {
  const Case& c = GetParam();
  kr_test::TempDir dir("korvane-downloads-test");
  if (c.user_dirs) {
    fs::create_directories(dir.path() / "config");
    std::ofstream(dir.path() / "config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                            << c.user_dirs << "\n";
  }
  std::map<std::string, std::string> env;
  for (const auto& [k, v] : c.env) env[k] = at(v, dir.path());
  const kr_store::EnvLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  EXPECT_EQ(downloads_folder(lookup, "/d/data"), fs::path(at(c.want, dir.path())));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Downloads,
    ::testing::Values(
        Case{"home_of_korvane", {{"KORVANE_HOME", "/k"}, {"HOME", "/h"}}, nullptr, "/k/downloads"},
        Case{"user_dirs_under_home",
             {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "@/config"}},
             "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"",
             "/h/Fetched"},
        Case{"user_dirs_absolute",
             {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "@/config"}},
             "XDG_DOWNLOAD_DIR=\"/data/in\"",
             "/data/in"},
        Case{"no_user_dirs",
             {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "@/none"}},
             nullptr,
             "/h/Downloads"},
        // Never the shared temporary folder: korvaned's data folder, its user's alone.
        Case{"no_home", {{"TMPDIR", "/t"}}, nullptr, "/d/data"},
        Case{"nothing_at_all", {}, nullptr, "/d/data"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace korvaned::files::downloads_test
