// Every request line, byte for byte, against the lines that Python's json module writes for
// the same objects (tests/py/request_lines.py, written from the request table by hand).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "kr_api/envelope.hpp"

using namespace kr_api;
namespace fs = std::filesystem;
using kr_core::layout::Side;

namespace {

const std::string kOdd =
    "q\"b\\t\tc\x01"
    "d\x7f\xC3\xA9\xE2\x9C\x93";

std::map<std::string, Request> cases() {
  const Travel travel{true, false, true, true, false};
  const PortalEnd a{"desk", 0, Side::left, std::nullopt, {0, 100}};
  const PortalEnd b{"lap", 4294967295u, Side::bottom, "DELL U2720Q", {255, 7}};
  LayoutSet full;
  full.seats = {{"Zeta", Placement{-2147483647 - 1, 2147483647}},
                {"desk", Placement{0, -15}},
                {"lap", std::nullopt}};
  full.push_px = 4294967295u;
  full.corner_px = 0;
  full.portals = std::vector<Portal>{{a, b}};
  LayoutSet no_portals;
  no_portals.push_px = 3;
  no_portals.portals = std::vector<Portal>{};
  using R = Request;
  return {
      {"status", R::Status{}},
      {"pair-open", R::PairOpen{}},
      {"pair-join", R::PairJoin{"123456", "192.168.1.20:47400"}},
      {"pair-join-no-to", R::PairJoin{"123456", std::nullopt}},
      {"pair-cancel", R::PairCancel{}},
      {"pair-confirm", R::PairConfirm{"4821"}},
      {"pair-reject", R::PairReject{kOdd}},
      {"peers", R::Peers{}},
      {"peer-forget", R::PeerForget{"lap"}},
      {"peer-address", R::PeerAddress{"lap", "[fe80::1]:47400"}},
      {"move", R::Move{"lap", travel}},
      {"move-plain", R::Move{kOdd, std::nullopt}},
      {"home", R::Home{}},
      {"panic", R::Panic{}},
      {"stop", R::Stop{}},
      {"clipboard", R::Clipboard{true}},
      {"listen", R::Listen{"lap", false}},
      {"listen-none", R::Listen{std::nullopt, true}},
      {"audio", R::Audio{false, std::nullopt, true}},
      {"bluetooth", R::Bluetooth{}},
      {"bluetooth-connect", R::BluetoothConnect{"AA:BB:CC:DD:EE:FF"}},
      {"bluetooth-disconnect", R::BluetoothDisconnect{"Bose QC"}},
      {"seat-pause", R::SeatPause{"lap", true}},
      {"bluetooth-receiver", R::BluetoothReceiver{false}},
      {"firewall-check", R::FirewallCheck{}},
      {"travel", travel},
      {"sound-only", R::SoundOnly{"lap"}},
      {"sound-stop", R::SoundStop{}},
      {"peer-volume-0", R::PeerVolume{"lap", 0, true}},
      {"peer-volume-255", R::PeerVolume{"lap", 255, false}},
      {"sound-follows", R::SoundFollows{kr_store::settings::SoundFollowMode::last_input}},
      {"displays", R::Displays{}},
      {"layout", R::Layout{std::nullopt}},
      {"layout-empty-set", R::Layout{LayoutSet{}}},
      {"layout-set", R::Layout{full}},
      {"layout-no-portals", R::Layout{no_portals}},
      {"layout-mark-shared", R::LayoutMarkShared{"lap", 4294967295u}},
      {"layout-mark-shared-none", R::LayoutMarkShared{"lap", std::nullopt}},
      {"edge-pause", R::EdgePause{false}},
      {"files-send", R::FilesSend{"lap", {"C:\\Users\\me\\a.txt", "/home/me/b c", kOdd}}},
      {"files-send-none", R::FilesSend{"lap", {}}},
      {"files", R::Files{}},
      {"files-pause", R::FilesPause{"t1"}},
      {"files-resume", R::FilesResume{"t1"}},
      {"files-cancel", R::FilesCancel{"t1"}},
      {"game", R::Game{true}},
      {"locate", R::Locate{false}},
      {"alias", R::Alias{"lap", "Kitchen \xE2\x9C\x93"}},
      {"alias-none", R::Alias{"lap", std::nullopt}},
      {"lock", R::Lock{std::nullopt}},
      {"lock-seat", R::Lock{"lap"}},
  };
}

std::map<std::string, std::string> python_lines() {
  const fs::path out =
      fs::temp_directory_path() / ("kr-request-lines-" + std::to_string(::getpid()));
  const std::string cmd =
      "/usr/bin/python3 " KR_TEST_DIR "/py/request_lines.py > " + out.string() + " 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(out, std::ios::binary);
  std::map<std::string, std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    lines[line.substr(0, space)] = line.substr(space + 1) + "\n";
  }
  fs::remove(out);
  return lines;
}

}  // namespace

TEST(RequestLine, EveryRequestEqualsPythonsCompactJsonByteForByte) {
  const auto expected = python_lines();
  const auto requests = cases();
  ASSERT_EQ(expected.size(), requests.size());
  std::vector<bool> ops_seen(kRequestCount, false);
  for (const auto& [name, request] : requests) {
    auto it = expected.find(name);
    ASSERT_NE(it, expected.end()) << name;
    EXPECT_EQ(request_line(request), it->second) << name;
    ops_seen[request.index()] = true;
  }
  for (std::size_t i = 0; i < kRequestCount; ++i) EXPECT_TRUE(ops_seen[i]) << "op " << i;
}

TEST(RequestLine, StatusLineIsTheFixedEnvelope) {
  EXPECT_EQ(request_line(Request::Status{}),
            "{\"api\":8,\"build\":\"0.9.0\",\"body\":{\"op\":\"status\"}}\n");
}
