#include "kr_core/msg/session_kinds.hpp"

#include "msg/field_rules.hpp"
#include "msg/kinds.hpp"

#include <algorithm>

namespace kr_core::msg {

namespace {

constexpr std::size_t kMaxFeatures = 64;
constexpr std::uint32_t kMaxByte = 255;
constexpr std::uint32_t kMaxU16 = 65535;
constexpr std::uint32_t kDeviceKeyboard = 1;
constexpr std::uint32_t kDeviceMouse = 2;
constexpr std::uint32_t kDeviceMonitor = 4;
constexpr std::uint32_t kKnownDevices = kDeviceKeyboard | kDeviceMouse | kDeviceMonitor;
constexpr std::uint32_t kDefaultDevices = kDeviceKeyboard | kDeviceMouse;
constexpr std::uint64_t kBtAddrLimit = std::uint64_t{1} << 48;

// Received chords: known modifier bits, 16-bit usages on the pages a key can come from.
Result<chord::KeyChord, WireError> panic_from_wire(const wire::ChordW& w) {
  constexpr std::string_view kContext = "hello.panic";
  if (w.mods > chord::kModifierBits || w.page > kMaxU16 || w.id > kMaxU16) {
    return bad_field(kContext);
  }
  const bool key_page = (w.page == keys::kPageDesktop || w.page == keys::kPageKeyboard ||
                         w.page == keys::kPageConsumer) &&
                        w.id != 0;
  const bool button = w.page == keys::kPageButton && w.id >= 1 && w.id <= 16;
  if (!key_page && !button) return bad_field(kContext);
  const chord::KeyChord c{static_cast<std::uint16_t>(w.page), static_cast<std::uint16_t>(w.id),
                          static_cast<std::uint8_t>(w.mods)};
  if (!chord::KeyChord::check_panic(c)) return bad_field(kContext);
  return c;
}

// Refusal reasons 5, 6 and 7 are numbered differently on the wire and in the program.
RefusalReason refusal_from_wire(std::uint32_t v) {
  switch (v) {
    case 5:
      return RefusalReason::CannotType;
    case 6:
      return RefusalReason::NotReady;
    case 7:
      return RefusalReason::KeysHeldBack;
    default:
      return v <= 8 ? static_cast<RefusalReason>(v) : RefusalReason::Unknown;
  }
}

std::uint32_t refusal_to_wire(RefusalReason r) {
  switch (r) {
    case RefusalReason::KeysHeldBack:
      return 7;
    case RefusalReason::CannotType:
      return 5;
    case RefusalReason::NotReady:
      return 6;
    default:
      return static_cast<std::uint32_t>(r);
  }
}

// Values a newer peer may know and this build does not read as 0.
std::uint8_t known_or_zero(std::uint32_t v, std::uint32_t max) {
  return v <= max ? static_cast<std::uint8_t>(v) : 0;
}

}  // namespace

Result<Hello, WireError> Kind<Hello>::from_wire(Wire&& w) {
  if (w.proto_min > w.proto_max) return bad_field("hello.proto_min");
  if (w.features.size() > kMaxFeatures) return bad_field("hello.features");
  Hello out;
  out.proto_min = w.proto_min;
  out.proto_max = w.proto_max;
  for (auto& f : w.features) {
    auto t = check_text(std::move(f), "hello.features");
    if (!t) return Err{std::move(t).error()};
    out.features.push_back(std::move(t).value());
  }
  auto platform = check_text(std::move(w.platform), "hello.platform");
  if (!platform) return Err{std::move(platform).error()};
  out.platform = parse_platform(*platform);
  auto version = check_text(std::move(w.app_version), "hello.app_version");
  if (!version) return Err{std::move(version).error()};
  out.app_version = std::move(version).value();
  auto seat = check_text(std::move(w.seat_name), "hello.seat_name");
  if (!seat) return Err{std::move(seat).error()};
  out.seat_name = std::move(seat).value();
  if (w.panic) {
    auto c = panic_from_wire(*w.panic);
    if (!c) return Err{std::move(c).error()};
    out.panic = *c;
  }
  return out;
}

wire::HelloW Kind<Hello>::to_wire(const Hello& v) {
  wire::HelloW w;
  w.proto_min = v.proto_min;
  w.proto_max = v.proto_max;
  for (std::size_t i = 0; i < v.features.size() && i < kMaxFeatures; ++i) {
    w.features.push_back(cut(v.features[i]));
  }
  w.platform = std::string(to_text(v.platform));
  w.app_version = cut(v.app_version);
  w.seat_name = cut(v.seat_name);
  if (v.panic) w.panic = wire::ChordW{v.panic->mods, v.panic->page, v.panic->id};
  return w;
}

Result<Unsupported, WireError> Kind<Unsupported>::from_wire(Wire&& w) {
  return Unsupported{w.msg_type};
}
wire::UnsupportedW Kind<Unsupported>::to_wire(const Unsupported& v) {
  return {v.msg_type};
}

Result<Prepare, WireError> Kind<Prepare>::from_wire(Wire&& w) {
  Prepare out;
  out.epoch = w.epoch;
  if (w.home_code) {
    if (*w.home_code > kMaxByte) return bad_field("prepare.home_code");
    out.home_code = static_cast<std::uint8_t>(*w.home_code);
  }
  out.pointer_accelerated = w.pointer_accelerated;
  const std::uint32_t devices = w.devices.value_or(kDefaultDevices);
  out.keyboard = devices & kDeviceKeyboard;
  out.mouse = devices & kDeviceMouse;
  out.monitor = devices & kDeviceMonitor;
  out.other_devices = devices & ~kKnownDevices;
  return out;
}

wire::PrepareW Kind<Prepare>::to_wire(const Prepare& v) {
  wire::PrepareW w;
  w.epoch = v.epoch;
  if (v.home_code) w.home_code = *v.home_code;
  w.pointer_accelerated = v.pointer_accelerated;
  w.devices = (v.keyboard ? kDeviceKeyboard : 0) | (v.mouse ? kDeviceMouse : 0) |
              (v.monitor ? kDeviceMonitor : 0) | v.other_devices;
  return w;
}

Result<Ready, WireError> Kind<Ready>::from_wire(Wire&& w) {
  return Ready{w.epoch, w.repeat_needed, w.lock_screen, w.hi_res_scroll};
}
wire::ReadyW Kind<Ready>::to_wire(const Ready& v) {
  return {v.epoch, v.repeat_needed, v.lock_screen, v.hi_res_scroll};
}

Result<Refusal, WireError> Kind<Refusal>::from_wire(Wire&& w) {
  auto detail = check_text(std::move(w.detail), "refusal.detail");
  if (!detail) return Err{std::move(detail).error()};
  return Refusal{w.epoch, refusal_from_wire(w.reason), std::move(detail).value()};
}
wire::RefusalW Kind<Refusal>::to_wire(const Refusal& v) {
  return {v.epoch, refusal_to_wire(v.reason), cut(v.detail)};
}

Result<Activate, WireError> Kind<Activate>::from_wire(Wire&& w) {
  return Activate{w.epoch, w.caps_lock, w.num_lock};
}
wire::ActivateW Kind<Activate>::to_wire(const Activate& v) {
  return {v.epoch, v.caps_lock, v.num_lock};
}

Result<Active, WireError> Kind<Active>::from_wire(Wire&& w) {
  return Active{w.epoch};
}
wire::EpochW Kind<Active>::to_wire(const Active& v) {
  return {v.epoch};
}
Result<Release, WireError> Kind<Release>::from_wire(Wire&& w) {
  return Release{w.epoch};
}
wire::EpochW Kind<Release>::to_wire(const Release& v) {
  return {v.epoch};
}
Result<Released, WireError> Kind<Released>::from_wire(Wire&& w) {
  return Released{w.epoch};
}
wire::EpochW Kind<Released>::to_wire(const Released& v) {
  return {v.epoch};
}
Result<AudioStop, WireError> Kind<AudioStop>::from_wire(Wire&& w) {
  return AudioStop{w.epoch};
}
wire::EpochW Kind<AudioStop>::to_wire(const AudioStop& v) {
  return {v.epoch};
}

Result<Abort, WireError> Kind<Abort>::from_wire(Wire&& w) {
  return Abort{w.epoch, static_cast<AbortReason>(known_or_zero(w.reason, 6))};
}
wire::AbortW Kind<Abort>::to_wire(const Abort& v) {
  return {v.epoch, static_cast<std::uint32_t>(v.reason)};
}

Result<PanelWrite, WireError> Kind<PanelWrite>::from_wire(Wire&& w) {
  if (w.code > kMaxByte) return bad_field("panel_write.code");
  return PanelWrite{w.epoch, static_cast<std::uint8_t>(w.code)};
}
wire::PanelWriteW Kind<PanelWrite>::to_wire(const PanelWrite& v) {
  return {v.epoch, v.code};
}

Result<PanelWritten, WireError> Kind<PanelWritten>::from_wire(Wire&& w) {
  return PanelWritten{w.epoch, known_or_zero(w.outcome, 4)};
}
wire::PanelWrittenW Kind<PanelWritten>::to_wire(const PanelWritten& v) {
  return {v.epoch, v.outcome};
}

Result<AudioStart, WireError> Kind<AudioStart>::from_wire(Wire&& w) {
  return AudioStart{w.epoch, w.mic, w.alone};
}
wire::AudioStartW Kind<AudioStart>::to_wire(const AudioStart& v) {
  return {v.epoch, v.mic, v.alone};
}

Result<AudioState, WireError> Kind<AudioState>::from_wire(Wire&& w) {
  auto detail = check_text(std::move(w.detail), "audio_state.detail");
  if (!detail) return Err{std::move(detail).error()};
  return AudioState{w.epoch, known_or_zero(w.reply, 5), w.mic, std::move(detail).value()};
}
wire::AudioStateW Kind<AudioState>::to_wire(const AudioState& v) {
  return {v.epoch, v.reply, v.mic, cut(v.detail)};
}

Result<IdleAsk, WireError> Kind<IdleAsk>::from_wire(Wire&&) {
  return IdleAsk{};
}
wire::EmptyW Kind<IdleAsk>::to_wire(const IdleAsk&) {
  return {};
}

Result<Idle, WireError> Kind<Idle>::from_wire(Wire&& w) {
  return Idle{w.idle_ms};
}
wire::IdleW Kind<Idle>::to_wire(const Idle& v) {
  return {v.idle_ms};
}

Result<Listen, WireError> Kind<Listen>::from_wire(Wire&& w) {
  Listen out;
  out.at = w.at;
  if (w.own) {
    if (!w.seat.empty() || w.bluetooth) return bad_field("listen.own");
    out.choice = ListenChoice::own();
  } else if (w.bluetooth) {
    if (!w.seat.empty()) return bad_field("listen.own");
    out.choice = ListenChoice::bluetooth();
  } else if (!w.seat.empty()) {
    auto name = id::SeatName::parse(std::move(w.seat));
    if (!name) return bad_field("listen.seat");
    out.choice = ListenChoice::seat(std::move(name).value());
  }
  return out;
}

wire::ListenW Kind<Listen>::to_wire(const Listen& v) {
  wire::ListenW w;
  w.at = v.at;
  if (v.choice) {
    switch (v.choice->kind()) {
      case ListenChoice::Kind::Own:
        w.own = true;
        break;
      case ListenChoice::Kind::Bluetooth:
        w.bluetooth = true;
        break;
      case ListenChoice::Kind::Seat:
        w.seat = v.choice->seat_name()->str();
        break;
    }
  }
  return w;
}

Result<InUse, WireError> Kind<InUse>::from_wire(Wire&& w) {
  InUse out;
  out.mic = w.mic;
  if (w.seat.empty()) return out;
  if (w.seat.size() != id::SeatId::kSize) return bad_field("in_use.seat");
  id::SeatId::Bytes key;
  std::copy(w.seat.begin(), w.seat.end(), key.begin());
  out.seat = id::SeatId(key);
  return out;
}

wire::InUseW Kind<InUse>::to_wire(const InUse& v) {
  wire::InUseW w;
  if (v.seat) w.seat.assign(v.seat->bytes().begin(), v.seat->bytes().end());
  w.mic = v.mic;
  return w;
}

// The address travels as one 48-bit number, its first byte in the top bits.
Result<HeadsetTake, WireError> Kind<HeadsetTake>::from_wire(Wire&& w) {
  if (w.address >= kBtAddrLimit) return bad_field("headset_take.address");
  BtAddr::Bytes b;
  for (std::size_t i = 0; i < BtAddr::kSize; ++i) {
    b[i] = static_cast<std::uint8_t>(w.address >> (8 * (BtAddr::kSize - 1 - i)));
  }
  return HeadsetTake{w.epoch, BtAddr(b)};
}

wire::HeadsetTakeW Kind<HeadsetTake>::to_wire(const HeadsetTake& v) {
  std::uint64_t address = 0;
  for (const auto byte : v.address.bytes()) address = (address << 8) | byte;
  return {v.epoch, address};
}

Result<HeadsetState, WireError> Kind<HeadsetState>::from_wire(Wire&& w) {
  auto detail = check_text(std::move(w.detail), "headset_state.detail");
  if (!detail) return Err{std::move(detail).error()};
  return HeadsetState{w.epoch, known_or_zero(w.reply, 3), std::move(detail).value()};
}
wire::HeadsetStateW Kind<HeadsetState>::to_wire(const HeadsetState& v) {
  return {v.epoch, v.reply, cut(v.detail)};
}

Result<Gesture, WireError> Kind<Gesture>::from_wire(Wire&& w) {
  if (w.gesture < 1 || w.gesture > 6) return bad_field("gesture.gesture");
  return Gesture{w.epoch, static_cast<std::uint8_t>(w.gesture)};
}
wire::GestureW Kind<Gesture>::to_wire(const Gesture& v) {
  return {v.epoch, v.gesture};
}

}  // namespace kr_core::msg
