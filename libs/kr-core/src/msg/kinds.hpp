#pragma once

// How each control message variant travels: its kind number, its wire message, the conversion
// of a decoded wire message with the receive rules, and the wire message to send.

#include "kr_core/msg/control_message.hpp"
#include "msg/desk_wire.hpp"
#include "msg/session_wire.hpp"

namespace kr_core::msg {

template <class T>
struct Kind;

#define KR_CONTROL_KIND(Type, Number, WireType)         \
  template <>                                           \
  struct Kind<Type> {                                   \
    using Wire = wire::WireType;                        \
    static constexpr std::uint32_t number = Number;     \
    static Result<Type, WireError> from_wire(Wire&& w); \
    static Wire to_wire(const Type& v);                 \
  };

KR_CONTROL_KIND(Hello, 1, HelloW)
KR_CONTROL_KIND(Unsupported, 2, UnsupportedW)
KR_CONTROL_KIND(Prepare, 3, PrepareW)
KR_CONTROL_KIND(Ready, 4, ReadyW)
KR_CONTROL_KIND(Refusal, 5, RefusalW)
KR_CONTROL_KIND(Activate, 6, ActivateW)
KR_CONTROL_KIND(Active, 7, EpochW)
KR_CONTROL_KIND(Release, 8, EpochW)
KR_CONTROL_KIND(Released, 9, EpochW)
KR_CONTROL_KIND(Abort, 10, AbortW)
KR_CONTROL_KIND(PanelWrite, 11, PanelWriteW)
KR_CONTROL_KIND(PanelWritten, 12, PanelWrittenW)
KR_CONTROL_KIND(AudioStart, 13, AudioStartW)
KR_CONTROL_KIND(AudioState, 14, AudioStateW)
KR_CONTROL_KIND(AudioStop, 15, EpochW)
KR_CONTROL_KIND(IdleAsk, 16, EmptyW)
KR_CONTROL_KIND(Idle, 17, IdleW)
KR_CONTROL_KIND(Listen, 18, ListenW)
KR_CONTROL_KIND(InUse, 19, InUseW)
KR_CONTROL_KIND(HeadsetTake, 20, HeadsetTakeW)
KR_CONTROL_KIND(HeadsetState, 21, HeadsetStateW)
KR_CONTROL_KIND(Gesture, 24, GestureW)
KR_CONTROL_KIND(Displays, 25, DisplaysW)
KR_CONTROL_KIND(EdgeRoute, 26, EdgeRouteW)
KR_CONTROL_KIND(EdgeOut, 27, EdgeOutW)
KR_CONTROL_KIND(Desk, 28, DeskW)
KR_CONTROL_KIND(Aliases, 29, AliasesW)
KR_CONTROL_KIND(Lock, 30, LockW)
KR_CONTROL_KIND(LockState, 31, LockStateW)
KR_CONTROL_KIND(Game, 34, GameW)

#undef KR_CONTROL_KIND

}  // namespace kr_core::msg
