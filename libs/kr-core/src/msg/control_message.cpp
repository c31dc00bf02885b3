#include "kr_core/msg/control_message.hpp"

#include "kr_core/msg/envelope.hpp"
#include "kr_core/msg/frame.hpp"
#include "kr_core/proto/codec.hpp"
#include "msg/kinds.hpp"

#include <array>
#include <utility>

namespace kr_core::msg {

namespace {

using Variant = ControlMessage::Variant;
using Decoder = Result<ControlMessage, WireError> (*)(proto::Bytes);

template <class T>
Result<ControlMessage, WireError> decode_as(proto::Bytes body) {
  auto w = proto::decode<typename Kind<T>::Wire>(body);
  if (!w) return Err{WireError{WireError::Malformed{w.error().to_string()}}};
  auto v = Kind<T>::from_wire(std::move(w).value());
  if (!v) return Err{std::move(v).error()};
  return ControlMessage{std::move(v).value()};
}

struct Entry {
  std::uint32_t kind;
  Decoder decode;
};

// One entry per variant, built from the variant's own list of types.
template <std::size_t... I>
constexpr std::array<Entry, sizeof...(I)> make_entries(std::index_sequence<I...>) {
  return {Entry{Kind<std::variant_alternative_t<I, Variant>>::number,
                &decode_as<std::variant_alternative_t<I, Variant>>}...};
}

constexpr auto kEntries = make_entries(std::make_index_sequence<std::variant_size_v<Variant>>{});

}  // namespace

std::uint32_t ControlMessage::kind() const {
  return std::visit([](const auto& v) { return Kind<std::decay_t<decltype(v)>>::number; }, value);
}

Result<ControlMessage, WireError> ControlMessage::decode(proto::Bytes frame_body) {
  if (frame_body.size() > kControlFrameLimit) {
    return Err{WireError{WireError::TooLong{kControlFrame, frame_body.size(), kControlFrameLimit}}};
  }
  auto env = Envelope::decode(frame_body);
  if (!env) return Err{std::move(env).error()};
  for (const auto& e : kEntries) {
    if (e.kind == env->kind) return e.decode(env->body);
  }
  return Err{WireError{WireError::UnknownControlKind{env->kind}}};
}

std::pair<std::uint32_t, std::vector<std::uint8_t>> ControlMessage::encode() const {
  return std::visit(
      [](const auto& v) {
        using K = Kind<std::decay_t<decltype(v)>>;
        return std::pair{K::number, proto::encode(K::to_wire(v))};
      },
      value);
}

}  // namespace kr_core::msg
