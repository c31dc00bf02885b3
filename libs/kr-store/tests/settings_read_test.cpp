// Reading korvaned.toml from disk: missing, empty, newer, damaged and unreadable files.

#include <gtest/gtest.h>

#include "kr_store/settings/settings.hpp"
#include "kr_test/temp_folder.hpp"

namespace kr_store::settings {
namespace {

using testing::file_bytes;
using testing::names_in;
using testing::put_file;
using testing::TempFolder;

TEST(SettingsFile, MissingFileGivesDefaultsAndStaysMissing) {
  TempFolder dir;
  const auto path = dir / "korvaned.toml";
  auto got = read(path);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value().settings, Settings{});
  EXPECT_FALSE(got.value().damage);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(SettingsFile, ReadsWithoutTouchingTheFile) {
  struct Case {
    std::string text;
    std::uint16_t port;
  };
  const Case cases[] = {{"", 47400}, {"version = 1\n", 47400}, {"[link]\nport = 9\n", 9}};
  for (const auto& c : cases) {
    TempFolder dir;
    const auto path = dir / "korvaned.toml";
    put_file(path, c.text);
    auto got = read(path);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value().settings.link.port, c.port);
    EXPECT_FALSE(got.value().damage);
    EXPECT_EQ(file_bytes(path), c.text);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"korvaned.toml"});
  }
}

TEST(SettingsFile, NewerVersionIsRefusedAndLeftAlone) {
  for (const std::string text :
       {"version = 2\n", "version = 2\n[seat]\nname = 5\n", "version = 99\nseat = 5\n"}) {
    TempFolder dir;
    const auto path = dir / "korvaned.toml";
    put_file(path, text);
    auto got = read(path);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), StoreError(StoreError::TooNew{path}));
    EXPECT_EQ(got.error().message(),
              path.string() +
                  " is from a newer version of korvane; update korvane rather than letting it "
                  "misread the file");
    EXPECT_EQ(file_bytes(path), text);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"korvaned.toml"});
  }
}

TEST(SettingsFile, DamagedFileIsMovedAsideWithANote) {
  struct Case {
    std::string text;
    std::string first_line;  // of the note's error
  };
  const Case cases[] = {
      {"version = 2\n[layout\n", "TOML parse error at line 2, column 8"},
      {"version = \"2\"\n", "TOML parse error at line 1, column 11"},
      {"version = -1\n", "TOML parse error at line 1, column 11"},
      {"seat = 5\n", "TOML parse error at line 1, column 8"},
      {"[pointer]\nlocate = true\nlocate = false\n", "TOML parse error at line 3, column 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempFolder dir;
    const auto path = dir / "korvaned.toml";
    put_file(dir / "korvaned.toml.bak", "older backup");
    put_file(path, c.text);
    auto got = read(path);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value().settings, Settings{});
    ASSERT_TRUE(got.value().damage);
    const SettingsDamage& damage = *got.value().damage;
    EXPECT_EQ(damage.backup, dir / "korvaned.toml.bak.1");
    EXPECT_EQ(damage.error.substr(0, damage.error.find('\n')), c.first_line);
    EXPECT_EQ(file_bytes(damage.backup), c.text);
    EXPECT_EQ(file_bytes(dir / "korvaned.toml.bak"), "older backup");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(damage.message(path), path.string() + " did not parse (" + damage.error +
                                        "); it was kept as " + damage.backup.string());
  }
}

TEST(SettingsFile, TextThatIsNotUtf8IsAnIoErrorAndStays) {
  for (const std::string& text :
       {std::string("\xFF\xFEv\0e\0r\0", 8), std::string("a = \"\xC3\"\n")}) {
    TempFolder dir;
    const auto path = dir / "korvaned.toml";
    put_file(path, text);
    auto got = read(path);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), path.string() + ": stream did not contain valid UTF-8");
    EXPECT_EQ(file_bytes(path), text);
  }
}

TEST(SettingsFile, FailedBackupIsTheError) {
  TempFolder dir;
  const auto path = dir / "korvaned.toml";
  put_file(path, "[broken\n");
  put_file(dir / "korvaned.toml.bak", "");
  for (int i = 1; i <= 999; ++i) put_file(dir / ("korvaned.toml.bak." + std::to_string(i)), "");
  auto got = read(path);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(),
            path.string() + ": a thousand backups exist already; clean some up");
  EXPECT_EQ(file_bytes(path), "[broken\n");
}

TEST(SettingsFile, UnreadablePathIsAnIoError) {
  TempFolder dir;
  const auto path = dir / "korvaned.toml";
  std::filesystem::create_directory(path);
  auto got = read(path);
  ASSERT_FALSE(got.ok());
  ASSERT_NE(got.error().as<StoreError::Io>(), nullptr);
  EXPECT_EQ(got.error().as<StoreError::Io>()->path, path);
}

}  // namespace
}  // namespace kr_store::settings

namespace kr_store::settings {
namespace {

TEST(SettingsForCommandLine, ReadsQuietlyAndGivesNothingForAnyBadFile) {
  struct Case {
    const char* what;
    std::optional<std::string> text;  // none: no file
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {"version 1 with a port", "version = 1\n[link]\nport = 50000\n", 50000},
      {"empty", "", 47400},
      {"missing", std::nullopt, std::nullopt},
      {"syntax error", "[link\nport = 1\n", std::nullopt},
      {"wrong shape", "[link]\nport = \"x\"\n", std::nullopt},
      {"newer", "version = 2\n[link]\nport = 50000\n", std::nullopt},
      {"not UTF-8", "[seat]\nname = \"\xff\"\n", std::nullopt},
  };
  for (const auto& c : cases) {
    testing::TempFolder dir;
    if (c.text) testing::put_file(dir / "korvaned.toml", *c.text);
    const auto before = testing::names_in(dir.path());
    const auto got = Settings::load_for_cli(dir.path());
    ASSERT_EQ(got.has_value(), c.port.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(got->link.port, *c.port) << c.what;
    }
    // Nothing renamed away, no lock file: the folder is as it was.
    EXPECT_EQ(testing::names_in(dir.path()), before) << c.what;
    if (c.text) {
      EXPECT_EQ(testing::file_bytes(dir / "korvaned.toml"), *c.text) << c.what;
    }
  }
}

}  // namespace
}  // namespace kr_store::settings
