// The control messages against a second implementation: protoc's Python code over Debian's
// python3-protobuf encodes every kind for this decoder and decodes this encoder's bytes.
#include "kr_core/msg/control_message.hpp"
#include "kr_core/msg/envelope.hpp"
#include "kr_core/msg/frame.hpp"
#include "kr_core/proto/codec.hpp"

#include <gtest/gtest.h>

#include "kr_test/ids.hpp"
#include "kr_test/temp_dir.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using namespace kr_core;
using namespace kr_core::msg;
namespace fs = std::filesystem;
using ByteVec = std::vector<std::uint8_t>;

namespace {

using kr_test::name;
using kr_test::seat;

// The same cases as crosscheck.py, by name.
std::map<std::string, ControlMessage> cases() {
  std::map<std::string, ControlMessage> c;
  Hello hello;
  hello.proto_min = 1;
  hello.proto_max = 3;
  hello.features = {"input.keys.v1", "", "files.v1"};
  hello.platform = Platform::Linux;
  hello.app_version = "0.9.0";
  hello.seat_name = "desk-1";
  hello.panic = chord::KeyChord{7, 0x29, 11};
  c.emplace("hello", hello);
  c.emplace("hello_bare", Hello{});
  c.emplace("unsupported", Unsupported{99});
  Prepare prepare;
  prepare.epoch = 42;
  prepare.home_code = 0;
  prepare.pointer_accelerated = true;
  prepare.keyboard = prepare.mouse = false;
  prepare.monitor = true;
  prepare.other_devices = 0x100;
  c.emplace("prepare", prepare);
  c.emplace("prepare_bare", Prepare{});
  c.emplace("ready", Ready{7, true, false, true});
  c.emplace("refusal", Refusal{8, RefusalReason::KeysHeldBack, "held"});
  c.emplace("refusal_cannot_type", Refusal{8, RefusalReason::CannotType, ""});
  c.emplace("activate", Activate{~0ull, true, true});
  c.emplace("active", Active{1});
  c.emplace("release", Release{2});
  c.emplace("released", Released{3});
  c.emplace("abort", Abort{3, AbortReason::Locked});
  c.emplace("panel_write", PanelWrite{4, 255});
  c.emplace("panel_written", PanelWritten{4, 4});
  c.emplace("audio_start", AudioStart{5, true, true});
  c.emplace("audio_state", AudioState{5, 5, true, "no device \xC3\xA9"});
  c.emplace("audio_stop", AudioStop{4});
  c.emplace("idle_ask", IdleAsk{});
  c.emplace("idle_zero", Idle{0u});
  c.emplace("idle_unknown", Idle{});
  c.emplace("idle_max", Idle{0xFFFFFFFFu});
  c.emplace("listen_own", Listen{ListenChoice::own(), 10});
  c.emplace("listen_bluetooth", Listen{ListenChoice::bluetooth(), 11});
  c.emplace("listen_seat", Listen{ListenChoice::seat(name("studio")), 12});
  c.emplace("listen_none", Listen{std::nullopt, 13});
  c.emplace("in_use", InUse{seat(1), true});
  c.emplace("headset_take", HeadsetTake{7, BtAddr({1, 2, 3, 4, 5, 6})});
  c.emplace("headset_state", HeadsetState{7, 3, "busy"});
  c.emplace("gesture", Gesture{6, 1});

  layout::Display studio;
  studio.id = 3;
  studio.name = "Studio Display";
  studio.rect = {-1920, -5, 1920, 1080};
  studio.scale = 150;
  studio.mm = layout::SizeMm{597, 336};
  studio.builtin = true;
  studio.panel = "";
  studio.connector = layout::Connector::internal;
  studio.model = layout::Model{"ABC", 0xA0, "X27"};
  layout::Display plain;
  plain.id = 4;
  plain.rect = {1048576, -1048576, 2560, 1440};
  plain.connector = layout::Connector::hdmi;
  c.emplace("displays", Displays{layout::Screens{true, {studio, plain}}});
  c.emplace("displays_none", Displays{});
  c.emplace("edge_route", EdgeRoute{5,
                                    EdgePoint{3, layout::Side::bottom, 65536},
                                    {EdgeSpan{3, 0, 65536, layout::Side::left, EdgeSpanKind::Plain},
                                     EdgeSpan{4, 10, 10, layout::Side::top, EdgeSpanKind::Firm},
                                     EdgeSpan{4, 0, 1, layout::Side::right, EdgeSpanKind::Corner}},
                                    {7, 0, 0xFFFFFFFF}});
  c.emplace("edge_out", EdgeOut{6, EdgePoint{0, layout::Side::left, 0}});
  c.emplace("desk",
            Desk{Place{-1000000, 1000000},
                 {DeskSeat{name("alpha"), seat(0), Place{1, -1}, Size{1, 1000000}, Platform::Macos},
                  DeskSeat{name("beta"), seat(100), std::nullopt, std::nullopt, Platform::Other}}});
  Aliases aliases;
  aliases.at = 77;
  aliases.seats.emplace(name("alpha"), " the big one ");
  aliases.seats.emplace(name("beta"), "laptop");
  c.emplace("aliases", aliases);
  c.emplace("lock", Lock{0xFFFFFFFF});
  c.emplace("lock_state", LockState{LockReply::NotShown, "slow", 9});
  c.emplace("game", Game{true, 123456789});
  c.emplace("game_off", Game{});
  return c;
}

// Bodies that both implementations must refuse, by wire message and kind. (A field number of 0
// and a stray end-group tag are refused here but let through by python3-protobuf, which stops
// reading at them; the decoder tests cover those.)
struct Refused {
  const char* file;  // MESSAGE.NAME, as crosscheck.py reads it
  std::uint32_t kind;
  ByteVec body;
};
const Refused kRefused[] = {
    {"HelloW.truncated_varint", 1, {0x08, 0x80}},
    {"HelloW.bad_utf8", 1, {0x2A, 0x01, 0xFF}},
    {"HelloW.length_past_end", 1, {0x22, 0x05, 'a'}},
    {"HelloW.chord_truncated", 1, {0x3A, 0x01, 0x08}},
    {"DisplaysW.nested_bad_utf8", 25, {0x12, 0x03, 0x12, 0x01, 0xC0}},
    {"EdgeRouteW.packed_truncated", 26, {0x22, 0x02, 0x80}},
    {"EmptyW.group_never_ends", 16, {0x0B}},
    {"AliasesW.overlong_surrogate", 29, {0x12, 0x05, 0x0A, 0x03, 0xED, 0xA0, 0x80}},
};

using kr_test::TempDir;

// Runs Debian's interpreter on the script; its output and whether it exited 0.
std::pair<std::string, bool> python(const std::string& mode, const fs::path& dir) {
  const std::string cmd = std::string("/usr/bin/python3 '") + KR_TEST_DIR +
                          "/wire/crosscheck.py' '" + KR_WIRE_PY_DIR + "' " + mode + " '" +
                          dir.string() + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {"popen failed", false};
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = pclose(p);
  return {out, status == 0};
}

ByteVec read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return ByteVec(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const ByteVec& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

TEST(ControlCrossCheck, PythonEncodesWeDecode) {
  TempDir dir("kr-wire");
  auto [out, ok] = python("write", dir.path());
  ASSERT_TRUE(ok) << out;
  for (const auto& [name, want] : cases()) {
    const ByteVec bytes = read_file(dir.path() / (name + ".bin"));
    ASSERT_FALSE(bytes.empty() && name != "idle_ask") << name;
    auto got = ControlMessage::decode(bytes);
    ASSERT_TRUE(got) << name << ": " << got.error().to_string();
    EXPECT_EQ(*got, want) << name;
  }
}

TEST(ControlCrossCheck, WeEncodePythonDecodes) {
  TempDir dir("kr-wire");
  for (const auto& [name, m] : cases()) {
    auto [kind, body] = m.encode();
    // The framed envelope without its length prefix: what python reads as an Envelope.
    const ByteVec framed = Envelope::encode_framed(kind, body);
    auto frame = read_control_frame_len(framed);
    ASSERT_TRUE(frame && *frame) << name;
    ASSERT_EQ((*frame)->total, framed.size()) << name;
    write_file(dir.path() / (name + ".bin"), ByteVec((*frame)->body.begin(), (*frame)->body.end()));
  }
  auto [out, ok] = python("read", dir.path());
  EXPECT_TRUE(ok) << out;
}

TEST(ControlCrossCheck, BothRefuseMalformedBodies) {
  TempDir dir("kr-wire");
  for (const auto& r : kRefused) {
    auto ours = ControlMessage::decode(proto::encode(Envelope{r.kind, r.body}));
    ASSERT_FALSE(ours) << r.file;
    EXPECT_TRUE(ours.error().as<WireError::Malformed>())
        << r.file << ": " << ours.error().to_string();
    write_file(dir.path() / (std::string(r.file) + ".bin"), r.body);
  }
  auto [out, ok] = python("refuse", dir.path());
  EXPECT_TRUE(ok) << out;
}
