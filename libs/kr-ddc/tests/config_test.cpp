#include "kr_ddc/config/config.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace kr_ddc::config {
namespace {

namespace fs = std::filesystem;

class Folder {
 public:
  Folder() {
    std::string pattern = "/tmp/kr-ddc-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path put(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
    return path_ / name;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::map<fs::path, std::string> tree(const fs::path& root) {
  std::map<fs::path, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::ifstream f(e.path(), std::ios::binary);
    out[e.path()] = std::string(std::istreambuf_iterator<char>(f), {});
  }
  return out;
}

TEST(MonitorConfig, ReadsEveryField) {
  auto read = Config::parse(R"(version = 1
machine = "desk"
extra = { a = 1 }

[[monitors]]
key = "XYZ:a0b1:SN123"
key_source = "Edid"
label = "Office Left"
own_input = 17
own_confirmed = false
can_pull = false
settle_ms = 1500
verified_inputs = [17, 15]
unknown = "skipped"

[[monitors.peers]]
name = "laptop"
input = 15
confirmed = false

[[monitors.peers]]
name = "attic"
input = 0

[[monitors]]
key = "caps:0123456789abcdef"
key_source = "CapabilitiesFingerprint"
label = "Spare"
)");
  ASSERT_TRUE(read.ok()) << read.error();
  Config want{1,
              "desk",
              {MonitorConfig{"XYZ:a0b1:SN123",
                             KeySource::Edid,
                             "Office Left",
                             17,
                             false,
                             false,
                             1500,
                             {17, 15},
                             {Peer{"laptop", 15, false}, Peer{"attic", 0, true}}},
               MonitorConfig{"caps:0123456789abcdef",
                             KeySource::CapabilitiesFingerprint,
                             "Spare",
                             std::nullopt,
                             true,
                             std::nullopt,
                             std::nullopt,
                             {},
                             {}}}};
  EXPECT_EQ(*read, want);

  read = Config::parse("version = 0\nmachine = \"m\"\n");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, (Config{0, "m", {}}));
}

TEST(MonitorConfig, RefusesWithTheReadersMessage) {
  const std::string head = "version = 1\nmachine = \"m\"\n";
  const std::string mon = "[[monitors]]\nkey = \"k\"\nkey_source = \"Serial\"\nlabel = \"l\"\n";
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"machine = \"m\"\n", "missing field `version` at line 1 column 1"},
      {"version = 1\n", "missing field `machine` at line 1 column 1"},
      {"version = \"1\"\nmachine = \"m\"\n",
       "invalid type: string \"1\", expected u32 for key `version` at line 1 column 11"},
      {"version = -1\nmachine = \"m\"\n",
       "invalid value: integer `-1`, expected u32 for key `version` at line 1 column 11"},
      {"version = 4294967296\nmachine = \"m\"\n",
       "invalid value: integer `4294967296`, expected u32 for key `version` at line 1 column 11"},
      {"version = 1\nmachine = 5\n",
       "invalid type: integer `5`, expected a string for key `machine` at line 2 column 11"},
      {head + "monitors = 3\n",
       "invalid type: integer `3`, expected a sequence for key `monitors` at line 3 column 12"},
      {head + "monitors = [1]\n",
       "invalid type: integer `1`, expected struct MonitorConfig for key `monitors[0]` at line 3 "
       "column 13"},
      {head + "[[monitors]]\nkey = \"k\"\nkey_source = \"Serial\"\n",
       "missing field `label` for key `monitors[0]` at line 3 column 1"},
      {head + "[[monitors]]\nkey = \"k\"\nkey_source = \"edid\"\nlabel = \"l\"\n",
       "unknown variant `edid`, expected one of `Edid`, `Serial`, `CapabilitiesFingerprint` for "
       "key `monitors[0].key_source` at line 5 column 14"},
      {head + "[[monitors]]\nkey = \"k\"\nkey_source = 1\nlabel = \"l\"\n",
       "invalid type: integer `1`, expected a string for key `monitors[0].key_source` at line 5 "
       "column 14"},
      {head + mon + "own_input = 256\n",
       "invalid value: integer `256`, expected u8 for key `monitors[0].own_input` at line 7 "
       "column 13"},
      {head + mon + "own_input = -1\n",
       "invalid value: integer `-1`, expected u8 for key `monitors[0].own_input` at line 7 "
       "column 13"},
      {head + mon + "own_confirmed = 1\n",
       "invalid type: integer `1`, expected a boolean for key `monitors[0].own_confirmed` at "
       "line 7 column 17"},
      {head + mon + "can_pull = \"no\"\n",
       "invalid type: string \"no\", expected a boolean for key `monitors[0].can_pull` at line 7 "
       "column 12"},
      {head + mon + "settle_ms = -5\n",
       "invalid value: integer `-5`, expected u64 for key `monitors[0].settle_ms` at line 7 "
       "column 13"},
      {head + mon + "verified_inputs = [1, 300]\n",
       "invalid value: integer `300`, expected u8 for key `monitors[0].verified_inputs[1]` at "
       "line 7 column 23"},
      {head + mon + "verified_inputs = 1\n",
       "invalid type: integer `1`, expected a sequence for key `monitors[0].verified_inputs` at "
       "line 7 column 19"},
      {head + mon + "peers = [\"x\"]\n",
       "invalid type: string \"x\", expected struct Peer for key `monitors[0].peers[0]` at line 7 "
       "column 10"},
      {head + mon + "[[monitors.peers]]\nname = \"p\"\n",
       "missing field `input` for key `monitors[0].peers[0]` at line 7 column 1"},
      {head + mon + "[[monitors.peers]]\ninput = 3\n",
       "missing field `name` for key `monitors[0].peers[0]` at line 7 column 1"},
      {head + mon + "[[monitors.peers]]\nname = \"p\"\ninput = 3\nconfirmed = \"yes\"\n",
       "invalid type: string \"yes\", expected a boolean for key `monitors[0].peers[0].confirmed` "
       "at line 10 column 13"},
  };
  for (const auto& c : cases) {
    auto read = Config::parse(c.text);
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.error(), c.message) << c.text;
  }
}

TEST(MonitorConfig, LoadsFromAFile) {
  Folder folder;
  // A missing file is a fresh configuration for this machine, and nothing is written.
  auto fresh = Config::load_from(folder.path() / "config.toml");
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(*fresh, (Config{1, machine_name(), {}}));
  EXPECT_TRUE(fs::is_empty(folder.path()));
  // So is one under a folder that does not exist.
  EXPECT_TRUE(Config::load_from(folder.path() / "none" / "config.toml").ok());

  auto path = folder.put("config.toml", "version = 1\nmachine = \"m\"\nmonitors = []\n");
  EXPECT_EQ(*Config::load_from(path), (Config{1, "m", {}}));
}

TEST(MonitorConfig, LoadRefusalsAndTheirSentences) {
  Folder folder;
  const std::string head = "version = 1\nmachine = \"m\"\n";
  struct Case {
    std::string text;
    std::string full;
  };
  auto path = folder.path() / "config.toml";
  const Case cases[] = {
      {head + "[[monitors]]\nkey = \"k\"\nkey_source = \"Edid\"\n",
       fmt::format("parsing config at {}: missing field `label` for key `monitors[0]` at line 3 "
                   "column 1",
                   path.string())},
      {"version = 2\nmachine = \"m\"\n",
       fmt::format("config at {} is version 2, but this build understands only up to 1. Upgrade "
                   "korvane rather than letting it misread the file.",
                   path.string())},
      {std::string("version = 1\nmachine = \"\xff\"\n"),
       fmt::format("reading config at {}: stream did not contain valid UTF-8", path.string())},
  };
  for (const auto& c : cases) {
    folder.put("config.toml", c.text);
    const auto before = tree(folder.path());
    auto read = Config::load_from(path);
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.error().full(), c.full);
    EXPECT_EQ(fmt::format("{}", read.error()), c.full);
    // A refused file is left where it lies, untouched.
    EXPECT_EQ(tree(folder.path()), before);
  }

  // Syntax errors carry the TOML reader's message after the sentence.
  folder.put("config.toml", "version = \n");
  auto read = Config::load_from(path);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().sentence(), "parsing config at " + path.string());
  EXPECT_TRUE(read.error().cause().has_value());

  // A file that is there but cannot be looked at is not "no file": an edit would save a fresh
  // one over it.
  const auto loop = folder.path() / "loop.toml";
  fs::create_symlink(loop.filename(), loop);
  const auto in_a_file = folder.path() / "config.toml" / "config.toml";
  for (const auto& [where, cause] :
       {std::pair{loop, "Too many levels of symbolic links (os error 40)"},
        std::pair{in_a_file, "Not a directory (os error 20)"}}) {
    read = Config::load_from(where);
    ASSERT_FALSE(read.ok()) << where;
    EXPECT_EQ(read.error().full(), "reading config at " + where.string() + ": " + cause);
  }

  // A file that exists but cannot be read.
  if (::geteuid() != 0) {
    folder.put("config.toml", head);
    ::chmod(path.c_str(), 0);
    read = Config::load_from(path);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().full(),
              "reading config at " + path.string() + ": Permission denied (os error 13)");
  }
}

TEST(MonitorConfig, PathFromTheEnvironment) {
  auto env = [](std::map<std::string, std::string> vars) {
    return [vars](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(std::string(name));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  };
  EXPECT_EQ(*config_path(env({{"KORVANE_CONFIG", "rel/monitors.cfg"}, {"HOME", "/h"}})),
            fs::path("rel/monitors.cfg"));
  EXPECT_EQ(*config_path(env({{"KORVANE_CONFIG", ""}})), fs::path(""));
  // KORVANE_HOME does not move the file.
  EXPECT_EQ(*config_path(env({{"HOME", "/h"}, {"KORVANE_HOME", "/k"}})),
            fs::path("/h/.config/korvane/config/config.toml"));
  EXPECT_EQ(*config_path(env({{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x"}})),
            fs::path("/x/korvane/config/config.toml"));
  auto none = config_path(env({}));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().full(), "could not determine a config directory for this platform");
}

TEST(MonitorConfig, MachineName) {
  const std::pair<const char*, const char*> cases[] = {
      {"Studio.local", "studio"}, {"Studio.LOCAL", "studio.local"},
      {"  ", "unnamed"},          {"", "unnamed"},
      {".local", "unnamed"},      {" Desk-PC ", "desk-pc"},
      {"ÉCRAN", "écran"},
  };
  for (const auto& [host, name] : cases) EXPECT_EQ(machine_name_from(host), name) << host;
  EXPECT_FALSE(machine_name().empty());
}

TEST(MonitorConfig, KeysMatch) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  };
  const Case cases[] = {
      {"XYZ:a0b1:SN123", "xyz:A0B1:sn123", true},
      {"XYZ:a0b1:SN123", "XYZ:ffff:sn123", true},
      {"XYZ:a0b1:noserial", "XYZ:ffff:noserial", false},
      {"XYZ:a0b1:noserial", "xyz:A0B1:NOSERIAL", true},
      {"XYZ:a0b1:S:N", "XYZ:ffff:S:N", false},  // four parts
      {"XY1:a0b1:SN", "XY1:ffff:SN", false},    // digit in the maker
      {"XYZ:a0g1:SN", "XYZ:a0f1:SN", false},    // not hexadecimal
      {"XYZ:a01:SN", "XYZ:a011:SN", false},     // three digits
      {"XYZ:a0b1:", "XYZ:ffff:", false},        // empty serial
      {"serial:SN123", "SERIAL:sn123", true},
      {"serial:SN123", "XYZ:a0b1:SN123", false},
      {"caps:0123456789abcdef", "CAPS:0123456789ABCDEF", true},
      {"XYZ:a0b1:SN1", "XYZ:a0b1:SN2", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keys_match(c.a, c.b), c.match) << c.a << " " << c.b;
    EXPECT_EQ(keys_match(c.b, c.a), c.match) << c.b << " " << c.a;
  }
  EXPECT_EQ(identity_of("xyz:a0b1:sn-9"), (Identity{"XYZ", "SN-9"}));
  EXPECT_EQ(identity_of("XYZ:a0b1:noserial"), std::nullopt);
}

TEST(MonitorConfig, KnowsInput) {
  MonitorConfig m;
  for (int code : {0, 15, 17, 255}) EXPECT_FALSE(m.knows_input(static_cast<std::uint8_t>(code)));
  m.peers = {Peer{"laptop", 15, false}};
  EXPECT_TRUE(m.knows_input(15));
  EXPECT_FALSE(m.knows_input(17));
  m.own_input = 17;
  EXPECT_TRUE(m.knows_input(17));
  m.verified_inputs = {3};
  EXPECT_TRUE(m.knows_input(3));
  EXPECT_FALSE(m.knows_input(4));
}

}  // namespace
}  // namespace kr_ddc::config
