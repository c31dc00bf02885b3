#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "helper/sample_configs.hpp"
#include "kr_ddc/config/config.hpp"
#include "kr_test/temp_folder.hpp"

namespace kr_ddc::config {
namespace {

namespace fs = std::filesystem;
using kr_store::testing::file_bytes;
using kr_store::testing::names_in;
using kr_store::testing::put_file;
using kr_store::testing::TempFolder;

const std::string kHead = "version = 1\nmachine = \"desk\"\n";

MonitorConfig monitor(std::string key, KeySource source, std::string label) {
  MonitorConfig m;
  m.key = std::move(key);
  m.key_source = source;
  m.label = std::move(label);
  return m;
}

struct TextCase {
  std::string what;
  Config config;
  std::string text;
};

std::vector<TextCase> text_cases() {
  std::vector<TextCase> cases;
  cases.push_back(
      {"fresh", Config{1, "studio", {}}, "version = 1\nmachine = \"studio\"\nmonitors = []\n"});

  Config plain{1, "desk", {monitor("XYZ:a0b1:SN123", KeySource::Edid, "Office")}};
  cases.push_back({"required fields only", plain,
                   kHead + "\n[[monitors]]\nkey = \"XYZ:a0b1:SN123\"\nkey_source = \"Edid\"\n"
                           "label = \"Office\"\n"});

  Config every = plain;
  auto& m = every.monitors[0];
  m.own_input = 17;
  m.own_confirmed = false;
  m.can_pull = false;
  m.settle_ms = 1500;
  m.verified_inputs = {17};
  m.peers = {Peer{"laptop", 15, false}, Peer{"attic", 0, true}};
  cases.push_back({"every optional field, one verified input", every,
                   kHead +
                       "\n[[monitors]]\nkey = \"XYZ:a0b1:SN123\"\nkey_source = \"Edid\"\n"
                       "label = \"Office\"\nown_input = 17\nown_confirmed = false\n"
                       "can_pull = false\nsettle_ms = 1500\nverified_inputs = [17]\n"
                       "\n[[monitors.peers]]\nname = \"laptop\"\ninput = 15\nconfirmed = false\n"
                       "\n[[monitors.peers]]\nname = \"attic\"\ninput = 0\n"});

  Config several{0, "desk", {}};
  auto first = monitor("serial:SN9", KeySource::Serial, "Left");
  first.can_pull = true;
  first.settle_ms = 0;
  first.verified_inputs = {17, 15, 255};
  first.peers = {Peer{"tower", 18, true}};
  several.monitors = {
      first, monitor("caps:0123456789abcdef", KeySource::CapabilitiesFingerprint, "Spare")};
  several.monitors[1].own_input = 0;
  cases.push_back({"several monitors and verified inputs, version 0 kept", several,
                   "version = 0\nmachine = \"desk\"\n"
                   "\n[[monitors]]\nkey = \"serial:SN9\"\nkey_source = \"Serial\"\n"
                   "label = \"Left\"\ncan_pull = true\nsettle_ms = 0\n"
                   "verified_inputs = [\n    17,\n    15,\n    255,\n]\n"
                   "\n[[monitors.peers]]\nname = \"tower\"\ninput = 18\n"
                   "\n[[monitors]]\nkey = \"caps:0123456789abcdef\"\n"
                   "key_source = \"CapabilitiesFingerprint\"\nlabel = \"Spare\"\nown_input = 0\n"});

  // Every kind of string, each in the field where it is written.
  struct Kind {
    std::string what, text, written;
  };
  const Kind kinds[] = {
      {"basic", "Dell U2720Q (DEL)", "\"Dell U2720Q (DEL)\""},
      {"basic with a tab and non-ASCII",
       "\xc3\x89"
       "cran\t27",
       "\"\xc3\x89"
       "cran\t27\""},
      {"empty", "", "\"\""},
      {"literal for a double quote", "Office \"Left\"", "'Office \"Left\"'"},
      {"literal for a backslash", "C:\\Screens", "'C:\\Screens'"},
      {"multi-line basic for both quotes", "it's \"big\"", "\"\"\"\nit's \"big\"\"\"\""},
      {"multi-line basic ending in two quotes", "it's \"\"", "\"\"\"\nit's \"\"\"\"\""},
      {"multi-line basic for a line feed", "two\nlines", "\"\"\"\ntwo\nlines\"\"\""},
      {"multi-line basic starting with a line feed", "\nfirst", "\"\"\"\n\nfirst\"\"\""},
      {"multi-line literal for a quote and a backslash", "it's C:\\x", "'''\nit's C:\\x'''"},
      {"multi-line literal for three double quotes", "say \"\"\"hi\"\"\" it's",
       "'''\nsay \"\"\"hi\"\"\" it's'''"},
      {"escaped for a control character", "bell\x07", "\"bell\\u0007\""},
      {"escaped for DEL", "del\x7f", "\"del\\u007F\""},
      {"escaped for three of each quote and a backslash", "''' \"\"\" \\",
       "\"''' \\\"\\\"\\\" \\\\\""},
      {"escaped multi-line for a carriage return", "one\r\ntwo\t\"",
       "\"\"\"\none\\r\ntwo\\t\\\"\"\"\""},
  };
  for (const auto& k : kinds) {
    cases.push_back({"machine as " + k.what, Config{1, k.text, {}},
                     "version = 1\nmachine = " + k.written + "\nmonitors = []\n"});
  }
  Config strings{1, "desk", {monitor("it's \"x\"", KeySource::Edid, "a\\b")}};
  strings.monitors[0].peers = {Peer{"bell\x07", 3, true}};
  cases.push_back(
      {"strings in keys, labels and peers", strings,
       kHead + "\n[[monitors]]\nkey = \"\"\"\nit's \"x\"\"\"\"\nkey_source = \"Edid\"\n"
               "label = 'a\\b'\n\n[[monitors.peers]]\nname = \"bell\\u0007\"\ninput = 3\n"});
  return cases;
}

TEST(MonitorConfigSave, WritesTheTextFormAndReadsItBack) {
  for (const auto& c : text_cases()) {
    auto text = c.config.text();
    ASSERT_TRUE(text.ok()) << c.what;
    EXPECT_EQ(*text, c.text) << c.what;
    auto back = Config::parse(*text);
    ASSERT_TRUE(back.ok()) << c.what << ": " << back.error();
    EXPECT_EQ(*back, c.config) << c.what;
  }
}

// A configuration from what Python's tomllib made of the file, absent keys taking their
// defaults.
Config from_python(const nlohmann::json& j) {
  Config c{j.at("version").get<std::uint32_t>(), j.at("machine").get<std::string>(), {}};
  for (const auto& jm : j.value("monitors", nlohmann::json::array())) {
    MonitorConfig m;
    m.key = jm.at("key").get<std::string>();
    m.key_source = *key_source_named(jm.at("key_source").get<std::string>());
    m.label = jm.at("label").get<std::string>();
    if (jm.contains("own_input")) m.own_input = jm["own_input"].get<std::uint8_t>();
    m.own_confirmed = jm.value("own_confirmed", true);
    if (jm.contains("can_pull")) m.can_pull = jm["can_pull"].get<bool>();
    if (jm.contains("settle_ms")) m.settle_ms = jm["settle_ms"].get<std::uint64_t>();
    m.verified_inputs = jm.value("verified_inputs", std::vector<std::uint8_t>{});
    for (const auto& jp : jm.value("peers", nlohmann::json::array())) {
      m.peers.push_back(Peer{jp.at("name").get<std::string>(), jp.at("input").get<std::uint8_t>(),
                             jp.value("confirmed", true)});
    }
    c.monitors.push_back(std::move(m));
  }
  return c;
}

TEST(MonitorConfigSave, PythonsTomllibReadsEveryFileToTheSameValues) {
  TempFolder tmp;
  const auto cases = text_cases();
  std::string args;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto path = tmp / fmt::format("config-{}.toml", i);
    ASSERT_TRUE(cases[i].config.save_to(path).ok()) << cases[i].what;
    args += " " + path.string();
  }
  const std::string cmd =
      "/usr/bin/python3 -c 'import json, sys, tomllib\n"
      "print(json.dumps([tomllib.load(open(p, \"rb\")) for p in sys.argv[1:]]))'" +
      args;
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ASSERT_EQ(::pclose(p), 0) << out;
  auto read = nlohmann::json::parse(out);
  ASSERT_EQ(read.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(from_python(read[i]), cases[i].config) << cases[i].what << "\n" << read[i].dump();
  }
}

TEST(MonitorConfigSave, SavesAtThePathFromTheEnvironment) {
  TempFolder tmp;
  const auto path = tmp / "sub" / "monitors.cfg";
  ::setenv(kPathVariable, path.c_str(), 1);
  const Config config{1, "desk", {monitor("serial:S", KeySource::Serial, "One")}};
  auto saved = config.save();
  ::unsetenv(kPathVariable);
  ASSERT_TRUE(saved.ok()) << saved.error().full();
  EXPECT_EQ(*saved, path);
  // The folder is made; nothing but the file is left in it.
  EXPECT_EQ(names_in(tmp / "sub"), std::set<std::string>{"monitors.cfg"});
  EXPECT_EQ(*Config::load_from(path), config);
  // A save replaces the file whole.
  ASSERT_TRUE((Config{1, "desk", {}}.save_to(path).ok()));
  EXPECT_EQ(file_bytes(path), "version = 1\nmachine = \"desk\"\nmonitors = []\n");
  EXPECT_EQ(names_in(tmp / "sub"), std::set<std::string>{"monitors.cfg"});
}

TEST(MonitorConfigSave, FailuresAndTheirSentencesLeaveTheFileAsItWas) {
  TempFolder tmp;
  const Config config{1, "desk", {}};
  const std::string old = kHead + "monitors = []\n";

  // A parent folder under a file cannot be made.
  put_file(tmp / "file", "x");
  auto saved = config.save_to(tmp / "file" / "sub" / "config.toml");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().full(), "creating config directory " + (tmp / "file" / "sub").string() +
                                      ": Not a directory (os error 20)");

  // Text that TOML cannot hold is not written.
  const auto path = tmp / "config.toml";
  put_file(path, old);
  Config bad{1, "desk", {monitor("k", KeySource::Edid, "\xff")}};
  saved = bad.save_to(path);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().full(),
            "serialising config: the text of `monitors[0].label` is not valid UTF-8");
  bad = Config{1, "m", {monitor("k", KeySource::Edid, "l")}};
  bad.monitors[0].peers = {Peer{"\xc3", 1, true}};
  EXPECT_EQ(bad.save_to(path).error().full(),
            "serialising config: the text of `monitors[0].peers[0].name` is not valid UTF-8");
  EXPECT_EQ(file_bytes(path), old);

  // A temporary name too long for the file system: its name tells how it is made.
  const auto long_path = tmp / (std::string(250, 'a') + ".cfg");
  saved = config.save_to(long_path);
  ASSERT_FALSE(saved.ok());
  const std::string temp_start =
      (tmp / (std::string(250, 'a') + ".toml.tmp.")).string() + std::to_string(::getpid()) + "-";
  EXPECT_TRUE(saved.error().sentence().starts_with("creating " + temp_start))
      << saved.error().sentence();
  EXPECT_EQ(saved.error().cause(), "File name too long (os error 36)");

  // A write the file system refuses: the system's error alone, and the temporary file goes.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit;
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small{16, old_limit.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &small);
  saved = testing::sample_config('a').save_to(path);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), ConfigError("File too large (os error 27)"));
  EXPECT_EQ(file_bytes(path), old);

  // A folder in the file's place cannot be replaced.
  const auto dir = tmp / "taken.toml";
  fs::create_directory(dir);
  put_file(dir / "inside", "x");
  saved = config.save_to(dir);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().full(), "replacing " + dir.string() + ": Is a directory (os error 21)");

  EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"config.toml", "file", "taken.toml"}));
}

// A process of the helper that saves one sample configuration again and again until stopped.
class Saver {
 public:
  Saver(const fs::path& path, char which)
      : pipe_(::popen(fmt::format("{} save {} {}", KR_DDC_HELPER, path.string(), which).c_str(),
                      "w")) {
    if (!pipe_) throw std::runtime_error("popen failed");
  }
  Saver(const Saver&) = delete;
  Saver& operator=(const Saver&) = delete;
  ~Saver() {
    if (pipe_) ::pclose(pipe_);
  }
  // Ends its input, which ends its saves, and gives its wait status.
  int stop() {
    int status = ::pclose(pipe_);
    pipe_ = nullptr;
    return status;
  }

 private:
  FILE* pipe_;
};

TEST(MonitorConfigSave, TwoProcessesSavingWhileAThirdLoadsSeeOnlyWholeFiles) {
  TempFolder tmp;
  const auto path = tmp / "config.toml";
  const Config a = testing::sample_config('a'), b = testing::sample_config('b');
  const Config first{1, "first", {}};
  ASSERT_TRUE(first.save_to(path).ok());
  Saver saver_a(path, 'a'), saver_b(path, 'b');
  // Loads until both savers' files have been seen (the helpers start slowly on a loaded
  // machine, hence the generous limit), then as many loads again while both keep saving; every
  // load must read one whole file.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  bool seen_a = false, seen_b = false;
  int after_both = 0;
  for (int loads = 0; after_both < 300; ++loads) {
    ASSERT_TRUE((seen_a && seen_b) || std::chrono::steady_clock::now() < give_up)
        << "the savers' files never both showed";
    auto read = Config::load_from(path);
    ASSERT_TRUE(read.ok()) << "load " << loads << ": " << read.error().full();
    if (*read == a) {
      seen_a = true;
    } else if (*read == b) {
      seen_b = true;
    } else {
      ASSERT_FALSE(seen_a || seen_b) << "load " << loads << " read neither file";
      ASSERT_EQ(*read, first);
    }
    if (seen_a && seen_b) ++after_both;
  }
  const int status_a = saver_a.stop(), status_b = saver_b.stop();
  EXPECT_TRUE(WIFEXITED(status_a) && WEXITSTATUS(status_a) == 0) << status_a;
  EXPECT_TRUE(WIFEXITED(status_b) && WEXITSTATUS(status_b) == 0) << status_b;
  // No save left a temporary file behind.
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"config.toml"});
}

}  // namespace
}  // namespace kr_ddc::config
