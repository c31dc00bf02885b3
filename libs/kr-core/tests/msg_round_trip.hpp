#pragma once

// Control messages sent through their wire form and read back, for the message tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <utility>

#include "kr_core/msg/control_message.hpp"
#include "kr_core/msg/envelope.hpp"
#include "kr_core/proto/codec.hpp"

namespace kr_core::msg::wire_test {

// What the receiving side makes of `w` sent as a message of `kind`.
template <class W>
Result<ControlMessage, WireError> receive(std::uint32_t kind, const W& w) {
  return ControlMessage::decode(proto::encode(Envelope{kind, proto::encode(w)}));
}

// `m` encoded and decoded again; `m` itself, with a failure, when it does not decode.
inline ControlMessage round_trip(const ControlMessage& m) {
  auto [kind, body] = m.encode();
  EXPECT_EQ(kind, m.kind());
  auto back = ControlMessage::decode(proto::encode(Envelope{kind, body}));
  EXPECT_TRUE(back) << back.error().to_string();
  return back ? std::move(back).value() : m;
}

inline WireError bad(std::string_view context) {
  return WireError::BadField{context};
}

}  // namespace kr_core::msg::wire_test
