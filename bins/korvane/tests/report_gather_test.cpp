// Gathering the bug report from real files in a folder of the test's own, with korvaned's
// answers, the display list and the autostart state handed in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "kr_test/temp_dir.hpp"
#include "kr_test/test_user.hpp"
#include "render/peers.hpp"
#include "report/report.hpp"

namespace fs = std::filesystem;
using korvane::report::Gathered;
using korvane::report::Place;
using korvane::report::Section;
using korvane::report::Services;

namespace {

using Answer = kr_core::Result<kr_api::Response, kr_api::ClientError>;

// A home with the four folders, and services that answer as told and note their order.
struct ReportHome {
  kr_test::TempDir dir{"report-gather"};
  kr_store::Dirs dirs{dir.path() / "config", dir.path() / "data", dir.path() / "logs",
                      dir.path() / "run"};
  std::map<std::string, std::string> env;
  std::vector<std::string> calls;
  Answer answer = kr_core::Err{kr_api::ClientError{kr_api::ClientError::NotRunning{"/l.log"}}};

  Gathered gather(std::optional<fs::path> monitor_config, std::optional<fs::path> program) {
    const Services services{
        [this](kr_api::Request request) {
          calls.push_back("ask " + std::string(request.op()));
          return answer;
        },
        [this] {
          calls.push_back("displays");
          return std::string("DP-1 list\n");
        },
        [this] {
          calls.push_back("autostart");
          return std::string("Autostart: off\n");
        },
        [this] {
          calls.push_back("os");
          return std::vector<std::string>{"Build: b", "OS: o"};
        },
    };
    const Place place{dirs,
                      std::move(monitor_config),
                      "/run/sock",
                      std::move(program),
                      [this](std::string_view name) -> std::optional<std::string> {
                        auto it = env.find(std::string(name));
                        if (it == env.end()) return std::nullopt;
                        return it->second;
                      },
                      std::nullopt};
    return korvane::report::gather(services, place);
  }
};

std::string crash_name(int n) {
  return "crash-korvaned-" + std::to_string(n) + ".txt";
}

}  // namespace

TEST(ReportGather, WithoutKorvanedEveryFileSaysWhatItHolds) {
  ReportHome s;
  const fs::path key = s.dirs.data / "identity.key";
  kr_test::write_file(key, "text key");
  kr_test::write_file(
      s.dirs.data / "peers.toml",
      "version = 1\n"
      "[[peer]]\nname = \"lap\"\nplatform = \"windows\"\n"
      "id = \" 0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef \"\n"
      "[[peer]]\nid = \"0123\"\n"
      "[[peer]]\nname = \"evil\x1b[2J\"\n");
  kr_test::write_file(s.dirs.config / "korvaned.toml", "[link]\nport = 47400   \n");
  kr_test::write_file(s.dirs.config / "korvaned.toml.bak.1", "");
  kr_test::write_file(s.dirs.config / "korvaned.toml.bak", "");
  kr_test::write_file(s.dirs.config / "korvaned.toml.back", "");
  kr_test::write_file(s.dirs.logs / "korvaned.log", "one\n");
  kr_test::write_file(s.dirs.logs / "korvaned.log.1", "older\n");
  kr_test::write_file(s.dirs.logs / "firewall.log", "allowed\n");
  for (int n = 1; n <= 5; ++n)
    kr_test::write_file(s.dirs.logs / crash_name(n), "crash " + std::to_string(n));
  const fs::path bin = s.dir.path() / "bin";
  kr_test::write_file(bin / "korvaned", "");
  s.env = {{"KORVANE_HOME", s.dir.path().string() + "\x07"}, {"KORVANE_CONFIG", key.string()}};

  const Gathered g = s.gather(key, bin / "korvane");
  EXPECT_EQ(s.calls, (std::vector<std::string>{"os", "ask status", "displays", "autostart"}));
  EXPECT_EQ(g.key_bytes, "text key");
  EXPECT_EQ(g.secrets.size(), 5u);

  const std::string h = s.dir.path().string();
  const std::vector<Section> expected = {
      {"About",
       "Version: korvane 0.9.0\nBuild: b\nOS: o\n"
       "Config folder: " +
           h + "/config\nData folder: " + h + "/data\nLog folder: " + h +
           "/logs\nSocket: /run/sock\n"
           "KORVANE_HOME is set: " +
           h + " \nKORVANE_CONFIG is set: " + key.string() +
           "\n"
           "Identity: " +
           key.string() +
           ": 8 bytes (what it holds is never shown)\n"
           "This korvane: " +
           h + "/bin/korvane; korvaned beside it: yes\n"},
      {"korvane status",
       "korvaned is not running on this computer: start it with `korvane autostart on`; if it "
       "stops again, its log says why (/l.log), or, if it stopped before it could write there, "
       "korvaned run in a terminal prints why there\n\nDP-1 list\n"},
      {"Paired computers", "korvaned did not answer, so this is " + h +
                               "/data/peers.toml, and whether each is online is not known.\n"
                               "lap  windows  key 0123-4567-89ab-cdef\n"
                               "?  other  key ?\n"
                               "evil [2J  other  key ?\n"},
      {"Autostart", "Autostart: off\n"},
      {"File " + h + "/config/korvaned.toml",
       "[link]\nport = 47400\n"
       "Also there: korvaned.toml.bak, a copy kept when the file did not parse.\n"
       "Also there: korvaned.toml.bak.1, a copy kept when the file did not parse.\n"},
      {"File " + key.string(), "Left out: this is the identity key.\n"},
      {"korvaned log " + h + "/logs/korvaned.log (its last 2000 lines)", "one\n"},
      {"The korvaned log before it, " + h + "/logs/korvaned.log.1 (its last 2000 lines)",
       "older\n"},
      {"The firewall's log " + h + "/logs/firewall.log (its last 2000 lines)", "allowed\n"},
      {"Crash of korvaned (" + h + "/logs/" + crash_name(5) + ")", "crash 5"},
      {"Crash of korvaned (" + h + "/logs/" + crash_name(4) + ")", "crash 4"},
      {"Crash of korvaned (" + h + "/logs/" + crash_name(3) + ")", "crash 3"},
  };
  ASSERT_EQ(g.sections.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(g.sections[i].title, expected[i].title) << i;
    EXPECT_EQ(g.sections[i].text, expected[i].text) << expected[i].title;
  }
}

TEST(ReportGather, AnEmptyHomeSaysWhatIsNotThereYet) {
  ReportHome s;
  fs::create_directories(s.dirs.data / "identity.key" / "in-a-folder");
  const Gathered g = s.gather(s.dirs.config / "config.toml", s.dir.path() / "korvane");
  EXPECT_FALSE(g.key_bytes);
  EXPECT_TRUE(g.secrets.empty());
  const std::string h = s.dir.path().string();
  std::map<std::string, std::string> by_title;
  for (const auto& section : g.sections) by_title[section.title] = section.text;
  EXPECT_EQ(by_title.size(), g.sections.size());
  EXPECT_EQ(by_title["Paired computers"], "None: " + h + "/data/peers.toml is not there.\n");
  EXPECT_EQ(by_title["File " + h + "/config/korvaned.toml"],
            "Not there: every setting has its default.\n");
  EXPECT_EQ(by_title["File " + h + "/config/config.toml"],
            "Not there: no monitor is set up yet.\n");
  EXPECT_EQ(by_title["korvaned log " + h + "/logs/korvaned.log (its last 2000 lines)"],
            "Not there: korvaned has not run as this user yet.\n");
  EXPECT_EQ(by_title["Crashes"], "None: no crash file in the log folder.");
  EXPECT_NE(by_title["About"].find("This korvane: " + h + "/korvane; korvaned beside it: no\n"),
            std::string::npos)
      << by_title["About"];
  EXPECT_EQ(g.sections.back().title, "Crashes");
}

TEST(ReportGather, KorvanedsAnswerDecidesTheStatusAndThePeers) {
  kr_api::Status status;
  status.version = "0.9.0";
  status.seat = "desk";
  status.pairing = kr_api::PairingView{"482 913", 100};
  status.last_pairing = kr_api::PairingEnd{"71-02-55", kr_api::PairingOutcome::Closed{"x"}};
  kr_api::PeerView lap;
  lap.name = "lap";
  lap.fingerprint = "ab";
  status.peers = {lap};
  const struct {
    const char* what;
    Answer answer;
    std::vector<std::string> secrets;
    std::string peers;  // empty: read from peers.toml
  } cases[] = {
      {"status",
       kr_api::Response{status},
       {"482 913", "482-913", "482913", "710 255", "710-255", "710255"},
       korvane::render::peers_text(status.peers)},
      {"failed", kr_api::Response{kr_api::Response::Failed{"no\x1b", {}}}, {}, ""},
      {"done", kr_api::Response{kr_api::Response::Done{"x"}}, {}, ""},
  };
  for (const auto& c : cases) {
    ReportHome s;
    kr_test::write_file(s.dirs.data / "peers.toml", "");
    s.answer = c.answer;
    const Gathered g = s.gather(std::nullopt, std::nullopt);
    EXPECT_EQ(g.secrets, c.secrets) << c.what;
    const std::string from_file = "korvaned did not answer, so this is " +
                                  (s.dirs.data / "peers.toml").string() +
                                  ", and whether each is online is not known.\nNo computer is "
                                  "listed.\n";
    EXPECT_EQ(g.sections[2].text, c.peers.empty() ? from_file : c.peers) << c.what;
    EXPECT_EQ(g.sections[0].text.find("This korvane"), std::string::npos) << c.what;
  }
  ReportHome failed;
  failed.answer = kr_api::Response{kr_api::Response::Failed{"no\x1b", {}}};
  EXPECT_EQ(failed.gather(std::nullopt, std::nullopt).sections[1].text,
            "korvaned: no\n\nDP-1 list\n");
  ReportHome done;
  done.answer = kr_api::Response{kr_api::Response::Done{"x"}};
  EXPECT_EQ(done.gather(std::nullopt, std::nullopt).sections[1].text,
            "korvaned answered that it was done when asked for its status, which this korvane "
            "does not expect. Is korvane from the same build as korvaned? Run `korvane autostart "
            "on` to restart korvaned from this one.\n\nDP-1 list\n");
}
