#include "msg/session_wire.hpp"

namespace kr_core::msg::wire {

namespace {

using proto::field;
using proto::kAlways;
using proto::message_field;
using proto::Type;

constexpr proto::FieldDesc kChord[] = {
    field<&ChordW::mods, Type::Uint32>(1, "mods"),
    field<&ChordW::page, Type::Uint32>(2, "page"),
    field<&ChordW::id, Type::Uint32>(3, "id"),
};
constexpr proto::FieldDesc kHello[] = {
    field<&HelloW::proto_min, Type::Uint32>(1, "proto_min"),
    field<&HelloW::proto_max, Type::Uint32>(2, "proto_max"),
    field<&HelloW::features, Type::String>(3, "features"),
    field<&HelloW::platform, Type::String>(4, "platform", kAlways),
    field<&HelloW::app_version, Type::String>(5, "app_version"),
    field<&HelloW::seat_name, Type::String>(6, "seat_name"),
    message_field<&HelloW::panic>(7, "panic", ChordW::desc),
};
constexpr proto::FieldDesc kUnsupported[] = {
    field<&UnsupportedW::msg_type, Type::Uint32>(1, "msg_type"),
};
constexpr proto::FieldDesc kPrepare[] = {
    field<&PrepareW::epoch, Type::Uint64>(1, "epoch"),
    field<&PrepareW::home_code, Type::Uint32>(2, "home_code"),
    field<&PrepareW::pointer_accelerated, Type::Bool>(3, "pointer_accelerated"),
    field<&PrepareW::devices, Type::Uint32>(4, "devices"),
};
constexpr proto::FieldDesc kReady[] = {
    field<&ReadyW::epoch, Type::Uint64>(1, "epoch"),
    field<&ReadyW::repeat_needed, Type::Bool>(2, "repeat_needed"),
    field<&ReadyW::lock_screen, Type::Bool>(3, "lock_screen"),
    field<&ReadyW::hi_res_scroll, Type::Bool>(4, "hi_res_scroll"),
};
constexpr proto::FieldDesc kRefusal[] = {
    field<&RefusalW::epoch, Type::Uint64>(1, "epoch"),
    field<&RefusalW::reason, Type::Uint32>(2, "reason"),
    field<&RefusalW::detail, Type::String>(3, "detail"),
};
constexpr proto::FieldDesc kActivate[] = {
    field<&ActivateW::epoch, Type::Uint64>(1, "epoch"),
    field<&ActivateW::caps_lock, Type::Bool>(2, "caps_lock"),
    field<&ActivateW::num_lock, Type::Bool>(3, "num_lock"),
};
constexpr proto::FieldDesc kEpoch[] = {
    field<&EpochW::epoch, Type::Uint64>(1, "epoch"),
};
constexpr proto::FieldDesc kAbort[] = {
    field<&AbortW::epoch, Type::Uint64>(1, "epoch"),
    field<&AbortW::reason, Type::Uint32>(2, "reason"),
};
constexpr proto::FieldDesc kPanelWrite[] = {
    field<&PanelWriteW::epoch, Type::Uint64>(1, "epoch"),
    field<&PanelWriteW::code, Type::Uint32>(2, "code"),
};
constexpr proto::FieldDesc kPanelWritten[] = {
    field<&PanelWrittenW::epoch, Type::Uint64>(1, "epoch"),
    field<&PanelWrittenW::outcome, Type::Uint32>(2, "outcome"),
};
constexpr proto::FieldDesc kAudioStart[] = {
    field<&AudioStartW::epoch, Type::Uint64>(1, "epoch"),
    field<&AudioStartW::mic, Type::Bool>(2, "mic"),
    field<&AudioStartW::alone, Type::Bool>(3, "alone"),
};
constexpr proto::FieldDesc kAudioState[] = {
    field<&AudioStateW::epoch, Type::Uint64>(1, "epoch"),
    field<&AudioStateW::reply, Type::Uint32>(2, "reply"),
    field<&AudioStateW::mic, Type::Bool>(3, "mic"),
    field<&AudioStateW::detail, Type::String>(4, "detail"),
};
constexpr proto::FieldDesc kIdle[] = {
    field<&IdleW::idle_ms, Type::Uint32>(1, "idle_ms"),
};
constexpr proto::FieldDesc kListen[] = {
    field<&ListenW::seat, Type::String>(1, "seat"),
    field<&ListenW::own, Type::Bool>(2, "own"),
    field<&ListenW::at, Type::Uint64>(3, "at"),
    field<&ListenW::bluetooth, Type::Bool>(4, "bluetooth"),
};
constexpr proto::FieldDesc kInUse[] = {
    field<&InUseW::seat, Type::Bytes>(1, "seat"),
    field<&InUseW::mic, Type::Bool>(2, "mic"),
};
constexpr proto::FieldDesc kHeadsetTake[] = {
    field<&HeadsetTakeW::epoch, Type::Uint64>(1, "epoch"),
    field<&HeadsetTakeW::address, Type::Uint64>(2, "address"),
};
constexpr proto::FieldDesc kHeadsetState[] = {
    field<&HeadsetStateW::epoch, Type::Uint64>(1, "epoch"),
    field<&HeadsetStateW::reply, Type::Uint32>(2, "reply"),
    field<&HeadsetStateW::detail, Type::String>(3, "detail"),
};
constexpr proto::FieldDesc kGesture[] = {
    field<&GestureW::epoch, Type::Uint64>(1, "epoch"),
    field<&GestureW::gesture, Type::Uint32>(2, "gesture", kAlways),
};

}  // namespace

const proto::MessageDesc ChordW::desc{"ChordW", kChord};
const proto::MessageDesc HelloW::desc{"HelloW", kHello};
const proto::MessageDesc UnsupportedW::desc{"UnsupportedW", kUnsupported};
const proto::MessageDesc PrepareW::desc{"PrepareW", kPrepare};
const proto::MessageDesc ReadyW::desc{"ReadyW", kReady};
const proto::MessageDesc RefusalW::desc{"RefusalW", kRefusal};
const proto::MessageDesc ActivateW::desc{"ActivateW", kActivate};
const proto::MessageDesc EpochW::desc{"EpochW", kEpoch};
const proto::MessageDesc AbortW::desc{"AbortW", kAbort};
const proto::MessageDesc PanelWriteW::desc{"PanelWriteW", kPanelWrite};
const proto::MessageDesc PanelWrittenW::desc{"PanelWrittenW", kPanelWritten};
const proto::MessageDesc AudioStartW::desc{"AudioStartW", kAudioStart};
const proto::MessageDesc AudioStateW::desc{"AudioStateW", kAudioState};
const proto::MessageDesc EmptyW::desc{"EmptyW", {}};
const proto::MessageDesc IdleW::desc{"IdleW", kIdle};
const proto::MessageDesc ListenW::desc{"ListenW", kListen};
const proto::MessageDesc InUseW::desc{"InUseW", kInUse};
const proto::MessageDesc HeadsetTakeW::desc{"HeadsetTakeW", kHeadsetTake};
const proto::MessageDesc HeadsetStateW::desc{"HeadsetStateW", kHeadsetState};
const proto::MessageDesc GestureW::desc{"GestureW", kGesture};

}  // namespace kr_core::msg::wire
