// Control kinds 1 to 24: every kind round-trips, and every receive rule refuses what it must.
#include "kr_core/msg/control_message.hpp"
#include "kr_core/msg/envelope.hpp"
#include "kr_core/proto/codec.hpp"
#include "kr_test/ids.hpp"
#include "msg/session_wire.hpp"
#include "msg_round_trip.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kr_core;
using namespace kr_core::msg;
using ByteVec = std::vector<std::uint8_t>;

namespace {

// A control frame body: the envelope of `kind` holding `body`.
ByteVec envelope(std::uint32_t kind, const ByteVec& body) {
  return proto::encode(Envelope{kind, body});
}

using wire_test::bad;
using wire_test::receive;
using wire_test::round_trip;

using kr_test::name;
using kr_test::seat;

const chord::KeyChord kPanic{keys::kPageKeyboard, 0x29, chord::kCtrl | chord::kAlt | chord::kSuper};

}  // namespace

TEST(ControlSession, EveryKindRoundTrips) {
  Hello hello;
  hello.proto_min = 1;
  hello.proto_max = 3;
  hello.features = {"input.keys.v1", "", "files.v1"};
  hello.platform = Platform::Linux;
  hello.app_version = "0.9.0";
  hello.seat_name = "desk-1";
  hello.panic = kPanic;
  Prepare prepare;
  prepare.epoch = 42;
  prepare.home_code = 0;
  prepare.pointer_accelerated = true;
  prepare.monitor = true;
  prepare.other_devices = 0x100;
  const ControlMessage cases[] = {
      hello,
      Hello{},
      Unsupported{99},
      prepare,
      Prepare{},
      Ready{7, true, false, true},
      Refusal{8, RefusalReason::KeysHeldBack, "held"},
      Refusal{8, RefusalReason::CannotType, ""},
      Refusal{8, RefusalReason::NotReady, ""},
      Refusal{8, RefusalReason::UnknownDevice, "bits 8"},
      Activate{9, true, true},
      Active{~0ull},
      Release{1},
      Released{2},
      Abort{3, AbortReason::Locked},
      PanelWrite{4, 255},
      PanelWritten{4, 4},
      AudioStart{5, true, true},
      AudioState{5, 5, true, "no device"},
      AudioStop{5},
      Listen{ListenChoice::own(), 10},
      Listen{ListenChoice::bluetooth(), 11},
      Listen{ListenChoice::seat(name("studio")), 12},
      Listen{std::nullopt, 13},
      InUse{seat(1), true},
      InUse{std::nullopt, false},
      IdleAsk{},
      Idle{0u},
      Idle{std::nullopt},
      Idle{0xFFFFFFFFu},
      Gesture{6, 1},
      HeadsetTake{7, BtAddr({1, 2, 3, 4, 5, 6})},
      HeadsetState{7, 3, "busy"},
  };
  for (const auto& m : cases) {
    EXPECT_EQ(round_trip(m), m) << "kind " << m.kind();
  }
}

TEST(ControlSession, KindNumbers) {
  const std::pair<ControlMessage, std::uint32_t> cases[] = {
      {Hello{}, 1},         {Unsupported{}, 2},  {Prepare{}, 3},     {Ready{}, 4},
      {Refusal{}, 5},       {Activate{}, 6},     {Active{}, 7},      {Release{}, 8},
      {Released{}, 9},      {Abort{}, 10},       {PanelWrite{}, 11}, {PanelWritten{}, 12},
      {AudioStart{}, 13},   {AudioState{}, 14},  {AudioStop{}, 15},  {IdleAsk{}, 16},
      {Idle{}, 17},         {Listen{}, 18},      {InUse{}, 19},      {HeadsetTake{}, 20},
      {HeadsetState{}, 21}, {Gesture{0, 1}, 24},
  };
  for (const auto& [m, kind] : cases) EXPECT_EQ(m.encode().first, kind);
}

TEST(ControlSession, FramesAndKinds) {
  const ByteVec big(4097, 0);
  EXPECT_EQ(ControlMessage::decode(big).error(),
            WireError(WireError::TooLong{"control frame", 4097, 4096}));
  for (std::uint32_t kind : {0u, 22u, 23u, 32u, 33u, 35u, 1000u}) {
    EXPECT_EQ(ControlMessage::decode(envelope(kind, {})).error(),
              WireError(WireError::UnknownControlKind{kind}));
  }
  auto malformed = ControlMessage::decode(ByteVec{0x08, 0x01, 0x12, 0x02, 0x08});
  ASSERT_FALSE(malformed);
  EXPECT_EQ(
      malformed.error().to_string(),
      "malformed message: failed to decode Protobuf message: Envelope.body: buffer underflow");
  // A fault inside the panic chord names both messages, innermost first.
  auto chord_fault = ControlMessage::decode(envelope(1, ByteVec{0x3A, 0x01, 0x08}));
  ASSERT_FALSE(chord_fault);
  EXPECT_EQ(chord_fault.error().to_string(),
            "malformed message: failed to decode Protobuf message: ChordW.mods: HelloW.panic: "
            "invalid varint");
  auto not_utf8 = ControlMessage::decode(envelope(5, ByteVec{0x1A, 0x01, 0xFF}));
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().to_string(),
            "malformed message: failed to decode Protobuf message: RefusalW.detail: invalid "
            "string value: data is not UTF-8 encoded");
  // Kind 16 carries nothing; whatever arrives in it is skipped.
  auto idle_ask = ControlMessage::decode(envelope(16, ByteVec{0x08, 0x05, 0x12, 0x00}));
  ASSERT_TRUE(idle_ask);
  EXPECT_TRUE(idle_ask->as<IdleAsk>());
}

TEST(ControlSession, HelloRules) {
  wire::HelloW both_wrong;
  both_wrong.proto_min = 3;
  both_wrong.proto_max = 2;
  both_wrong.features.assign(65, "f");
  EXPECT_EQ(receive(1, both_wrong).error(), bad("hello.proto_min"));

  wire::HelloW w;
  w.features.assign(65, "f");
  EXPECT_EQ(receive(1, w).error(), bad("hello.features"));
  w.features.assign(64, "f");
  EXPECT_TRUE(receive(1, w));
  w.features = {std::string(201, 'f')};
  EXPECT_EQ(receive(1, w).error(), bad("hello.features"));
  w.features = {"a\tb"};
  EXPECT_EQ(receive(1, w)->as<Hello>()->features, std::vector<std::string>{"a b"});

  struct TextCase {
    std::string wire::HelloW::*field;
    const char* context;
  };
  const TextCase texts[] = {{&wire::HelloW::platform, "hello.platform"},
                            {&wire::HelloW::app_version, "hello.app_version"},
                            {&wire::HelloW::seat_name, "hello.seat_name"}};
  for (const auto& t : texts) {
    wire::HelloW h;
    h.*t.field = std::string(201, 'x');
    EXPECT_EQ(receive(1, h).error(), bad(t.context));
    h.*t.field = std::string(200, 'x');
    EXPECT_TRUE(receive(1, h)) << t.context;
  }

  wire::HelloW p;
  p.platform = "plan9";
  EXPECT_EQ(receive(1, p)->as<Hello>()->platform, Platform::Other);
  p.platform = "ios";
  EXPECT_EQ(receive(1, p)->as<Hello>()->platform, Platform::Ios);
}

TEST(ControlSession, HelloPanicChord) {
  struct Case {
    wire::ChordW chord;
    bool ok;
  };
  const Case cases[] = {
      {{0x0B, 7, 0x29}, true},   // Ctrl+Alt+Super+Escape
      {{0x0C, 7, 0x29}, true},   // Shift+Super+Escape
      {{0x01, 7, 0x29}, false},  // Ctrl alone is too easy
      {{0x10, 7, 0x29}, false},  // mods beyond the four bits
      {{0x0B, 2, 0x29}, false},  // a page no key comes from
      {{0x0B, 9, 17}, false},    // button 17
      {{0x0B, 9, 1}, false},     // a button is no key for a chord
      {{0x0B, 7, 0}, false},     // id 0
      {{0x0B, 7, 0xE1}, false},  // a modifier key
      {{0x0B, 7, 0x10029}, false}, {{0x0B, 0x1000C, 0xCD}, false},
      {{0x0B, 12, 0xCD}, true},  // Ctrl+Alt+Super+MediaPlayPause
      {{0x03, 1, 0x82}, true},   // Ctrl+Alt+Sleep
  };
  for (const auto& c : cases) {
    wire::HelloW w;
    w.panic = c.chord;
    auto r = receive(1, w);
    if (c.ok) {
      ASSERT_TRUE(r) << c.chord.page << ":" << c.chord.id;
      const auto& panic = r->as<Hello>()->panic;
      ASSERT_TRUE(panic);
      EXPECT_EQ(panic->mods, c.chord.mods);
      EXPECT_EQ(panic->page, c.chord.page);
      EXPECT_EQ(panic->id, c.chord.id);
    } else {
      EXPECT_EQ(r.error(), bad("hello.panic")) << c.chord.page << ":" << c.chord.id;
    }
  }
  // The chord is checked after every other Hello field.
  wire::HelloW w;
  w.panic = wire::ChordW{0x10, 7, 0x29};
  w.seat_name = std::string(201, 's');
  EXPECT_EQ(receive(1, w).error(), bad("hello.seat_name"));
}

TEST(ControlSession, HelloEncodingCuts) {
  Hello h;
  for (int i = 0; i < 70; ++i) h.features.push_back("f" + std::to_string(i));
  h.app_version = std::string(199, 'v') + "\xC3\xA9";
  auto w = proto::decode<wire::HelloW>(ControlMessage(h).encode().second);
  ASSERT_TRUE(w);
  ASSERT_EQ(w->features.size(), 64u);
  EXPECT_EQ(w->features.back(), "f63");
  EXPECT_EQ(w->app_version, std::string(199, 'v'));
  EXPECT_EQ(w->platform, "other");  // always written
  EXPECT_FALSE(w->panic);
}

TEST(ControlSession, PrepareDevicesAndHomeCode) {
  wire::PrepareW w;
  auto none = receive(3, w);
  ASSERT_TRUE(none);
  const Prepare& p = *none->as<Prepare>();
  EXPECT_TRUE(p.keyboard && p.mouse);
  EXPECT_FALSE(p.monitor);
  EXPECT_FALSE(p.home_code);

  w.devices = 12;
  const Prepare q = *receive(3, w)->as<Prepare>();
  EXPECT_FALSE(q.keyboard || q.mouse);
  EXPECT_TRUE(q.monitor);
  EXPECT_EQ(q.other_devices, 8u);

  w.home_code = 256;
  EXPECT_EQ(receive(3, w).error(), bad("prepare.home_code"));
  w.home_code = 255;
  EXPECT_EQ(receive(3, w)->as<Prepare>()->home_code, std::optional<std::uint8_t>(255));

  Prepare off;
  off.keyboard = off.mouse = false;
  EXPECT_EQ(ControlMessage(off).encode().second, (ByteVec{0x20, 0x00}));  // devices 0 written
  Prepare home;
  home.home_code = 0;
  EXPECT_EQ(ControlMessage(home).encode().second, (ByteVec{0x10, 0x00, 0x20, 0x03}));
}

TEST(ControlSession, EnumerationsOutOfRangeReadAsUnknown) {
  struct Refuse {
    std::uint32_t wire;
    RefusalReason program;
  };
  const Refuse reasons[] = {{0, RefusalReason::Unknown},         {1, RefusalReason::NotAllowed},
                            {2, RefusalReason::PanicBlock},      {3, RefusalReason::Busy},
                            {4, RefusalReason::KeyboardAway},    {5, RefusalReason::CannotType},
                            {6, RefusalReason::NotReady},        {7, RefusalReason::KeysHeldBack},
                            {8, RefusalReason::UnknownDevice},   {9, RefusalReason::Unknown},
                            {0xFFFFFFFF, RefusalReason::Unknown}};
  for (const auto& r : reasons) {
    auto m = receive(5, wire::RefusalW{1, r.wire, ""});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->as<Refusal>()->reason, r.program) << r.wire;
    auto sent = proto::decode<wire::RefusalW>(m->encode().second);
    EXPECT_EQ(sent->reason, r.wire <= 8 ? r.wire : 0u) << r.wire;
  }
  EXPECT_EQ(receive(10, wire::AbortW{1, 7})->as<Abort>()->reason, AbortReason::Unknown);
  EXPECT_EQ(receive(10, wire::AbortW{1, 6})->as<Abort>()->reason, AbortReason::Locked);
  EXPECT_EQ(receive(12, wire::PanelWrittenW{1, 5})->as<PanelWritten>()->outcome, 0);
  EXPECT_EQ(receive(12, wire::PanelWrittenW{1, 4})->as<PanelWritten>()->outcome, 4);
  EXPECT_EQ(receive(14, wire::AudioStateW{1, 6, false, ""})->as<AudioState>()->reply, 0);
  EXPECT_EQ(receive(14, wire::AudioStateW{1, 5, false, ""})->as<AudioState>()->reply, 5);
  EXPECT_EQ(receive(21, wire::HeadsetStateW{1, 4, ""})->as<HeadsetState>()->reply, 0);
  EXPECT_EQ(receive(21, wire::HeadsetStateW{1, 3, ""})->as<HeadsetState>()->reply, 3);
}

TEST(ControlSession, RangeRefusals) {
  EXPECT_EQ(receive(11, wire::PanelWriteW{1, 256}).error(), bad("panel_write.code"));
  EXPECT_EQ(receive(24, wire::GestureW{1, 0}).error(), bad("gesture.gesture"));
  EXPECT_EQ(receive(24, wire::GestureW{1, 7}).error(), bad("gesture.gesture"));
  EXPECT_TRUE(receive(24, wire::GestureW{1, 6}));
  EXPECT_EQ(receive(19, wire::InUseW{ByteVec(31), false}).error(), bad("in_use.seat"));
  EXPECT_EQ(receive(19, wire::InUseW{ByteVec(33), false}).error(), bad("in_use.seat"));
  EXPECT_EQ(receive(20, wire::HeadsetTakeW{1, std::uint64_t{1} << 48}).error(),
            bad("headset_take.address"));
  EXPECT_EQ(receive(20, wire::HeadsetTakeW{1, 0})->as<HeadsetTake>()->address, BtAddr());

  const std::string long_detail(250, 'd');
  EXPECT_EQ(receive(5, wire::RefusalW{1, 1, long_detail}).error(), bad("refusal.detail"));
  EXPECT_EQ(receive(14, wire::AudioStateW{1, 1, false, long_detail}).error(),
            bad("audio_state.detail"));
  EXPECT_EQ(receive(21, wire::HeadsetStateW{1, 1, long_detail}).error(),
            bad("headset_state.detail"));
  // Sent from here, the same detail goes out cut to 200 bytes.
  auto sent = proto::decode<wire::RefusalW>(
      ControlMessage(Refusal{1, RefusalReason::Busy, long_detail}).encode().second);
  EXPECT_EQ(sent->detail.size(), 200u);
}

TEST(ControlSession, GestureAlwaysWritesItsCode) {
  EXPECT_EQ(ControlMessage(Gesture{0, 0}).encode().second, (ByteVec{0x10, 0x00}));
}

TEST(ControlSession, HeadsetAddressIsOne48BitNumber) {
  auto [kind, body] = ControlMessage(HeadsetTake{0, BtAddr({1, 2, 3, 4, 5, 6})}).encode();
  auto w = proto::decode<wire::HeadsetTakeW>(body);
  EXPECT_EQ(w->address, 0x010203040506ull);
  auto back = receive(20, wire::HeadsetTakeW{0, 0xAABBCCDDEEFFull});
  EXPECT_EQ(back->as<HeadsetTake>()->address.to_text(), "AA:BB:CC:DD:EE:FF");
}

TEST(ControlSession, ListenRules) {
  struct Case {
    wire::ListenW w;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {{"", true, 5, true}, "listen.own"},
      {{"studio", true, 5, false}, "listen.own"},
      {{"studio", false, 5, true}, "listen.own"},
      {{"next", false, 5, false}, "listen.seat"},
      {{"Studio", false, 5, false}, "listen.seat"},
      {{"", true, 5, false}, nullptr},
      {{"", false, 5, true}, nullptr},
      {{"studio", false, 5, false}, nullptr},
      {{"", false, 5, false}, nullptr},
  };
  for (const auto& c : cases) {
    auto r = receive(18, c.w);
    if (c.error) {
      EXPECT_EQ(r.error(), bad(c.error)) << c.w.seat;
    } else {
      ASSERT_TRUE(r) << c.w.seat;
      EXPECT_EQ(r->as<Listen>()->at, 5u);
    }
  }
  EXPECT_FALSE(receive(18, wire::ListenW{"", false, 5, false})->as<Listen>()->choice);
  EXPECT_EQ(ControlMessage(Listen{std::nullopt, 5}).encode().second, (ByteVec{0x18, 0x05}));
}

TEST(ControlSession, IdleKeepsPresentZero) {
  EXPECT_EQ(ControlMessage(Idle{0u}).encode().second, (ByteVec{0x08, 0x00}));
  EXPECT_TRUE(ControlMessage(Idle{}).encode().second.empty());
  EXPECT_EQ(receive(17, wire::IdleW{0u})->as<Idle>()->idle_ms, std::optional<std::uint32_t>(0));
  EXPECT_FALSE(receive(17, wire::IdleW{})->as<Idle>()->idle_ms);
}
