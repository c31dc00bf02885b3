#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// A message is described once, as a table of fields; the codec reads and writes any described
// struct from that table alone. Each field entry points at its member through small generated
// accessors, and `field<&T::member, Type>` checks at compile time that the member's C++ type is
// the storage its wire type and label call for.
namespace kr_core::proto {

enum class Type : std::uint8_t {
  Bool,
  Uint32,
  Uint64,
  Sint32,
  Sint64,
  Fixed32,
  Fixed64,
  String,
  Bytes,
  Message,
};

enum class Label : std::uint8_t {
  Plain,     // proto3 implicit presence: written when not the default
  Optional,  // explicit presence: std::optional, written when present
  Repeated,  // std::vector
};

// Written even when it holds the default value (a plain field that a peer always expects).
inline constexpr std::uint8_t kAlways = 1;
// Repeated scalars: written packed; both forms are always read.
inline constexpr std::uint8_t kPacked = 2;

struct MessageDesc;

struct FieldDesc {
  std::uint32_t number;
  std::string_view name;
  Type type;
  Label label;
  std::uint8_t flags;
  const MessageDesc* message;  // Type::Message only
  void* (*slot)(void* msg);
  const void* (*cslot)(const void* msg);
  // Message fields only: the nested message to fill (an optional is filled in place, so a
  // repeated occurrence merges; a vector grows by one), how many there are and the i-th one.
  void* (*add)(void* slot);
  std::size_t (*count)(const void* slot);
  const void* (*at)(const void* slot, std::size_t i);
};

struct MessageDesc {
  std::string_view name;
  std::span<const FieldDesc> fields;
};

namespace detail {

template <Type T>
struct Storage;
template <>
struct Storage<Type::Bool> {
  using type = bool;
};
template <>
struct Storage<Type::Uint32> {
  using type = std::uint32_t;
};
template <>
struct Storage<Type::Uint64> {
  using type = std::uint64_t;
};
template <>
struct Storage<Type::Sint32> {
  using type = std::int32_t;
};
template <>
struct Storage<Type::Sint64> {
  using type = std::int64_t;
};
template <>
struct Storage<Type::Fixed32> {
  using type = std::uint32_t;
};
template <>
struct Storage<Type::Fixed64> {
  using type = std::uint64_t;
};
template <>
struct Storage<Type::String> {
  using type = std::string;
};
template <>
struct Storage<Type::Bytes> {
  using type = std::vector<std::uint8_t>;
};

template <auto Member>
struct MemberOf;
template <class C, class M, M C::*P>
struct MemberOf<P> {
  using Class = C;
  using Value = M;
};

template <auto Member>
void* slot(void* msg) {
  using C = typename MemberOf<Member>::Class;
  return &(static_cast<C*>(msg)->*Member);
}
template <auto Member>
const void* cslot(const void* msg) {
  using C = typename MemberOf<Member>::Class;
  return &(static_cast<const C*>(msg)->*Member);
}

template <class T>
struct Slot;
template <class T>
struct Slot<std::optional<T>> {
  static constexpr Label label = Label::Optional;
  using Nested = T;
  static void* add(void* s) {
    auto& o = *static_cast<std::optional<T>*>(s);
    if (!o) o.emplace();
    return &*o;
  }
  static std::size_t count(const void* s) {
    return static_cast<const std::optional<T>*>(s)->has_value() ? 1 : 0;
  }
  static const void* at(const void* s, std::size_t) {
    return &**static_cast<const std::optional<T>*>(s);
  }
};
template <class T>
struct Slot<std::vector<T>> {
  static constexpr Label label = Label::Repeated;
  using Nested = T;
  static void* add(void* s) { return &static_cast<std::vector<T>*>(s)->emplace_back(); }
  static std::size_t count(const void* s) { return static_cast<const std::vector<T>*>(s)->size(); }
  static const void* at(const void* s, std::size_t i) {
    return &(*static_cast<const std::vector<T>*>(s))[i];
  }
};

}  // namespace detail

// A scalar, text or byte-string field. The label follows from the member's type: the plain
// storage type, std::optional of it, or std::vector of it.
template <auto Member, Type T>
constexpr FieldDesc field(std::uint32_t number, std::string_view name, std::uint8_t flags = 0) {
  static_assert(T != Type::Message, "use message_field for nested messages");
  using V = typename detail::MemberOf<Member>::Value;
  using S = typename detail::Storage<T>::type;
  constexpr Label label = std::is_same_v<V, S>                  ? Label::Plain
                          : std::is_same_v<V, std::optional<S>> ? Label::Optional
                          : std::is_same_v<V, std::vector<S>>   ? Label::Repeated
                                                                : Label{0xff};
  static_assert(label != Label{0xff}, "member type does not match the wire type");
  return FieldDesc{number,
                   name,
                   T,
                   label,
                   flags,
                   nullptr,
                   &detail::slot<Member>,
                   &detail::cslot<Member>,
                   nullptr,
                   nullptr,
                   nullptr};
}

// A nested message field: std::optional<N> (absent or present) or std::vector<N>, where N has
// the descriptor `desc`.
template <auto Member>
constexpr FieldDesc message_field(std::uint32_t number, std::string_view name,
                                  const MessageDesc& desc) {
  using V = typename detail::MemberOf<Member>::Value;
  using S = detail::Slot<V>;
  return FieldDesc{number,
                   name,
                   Type::Message,
                   S::label,
                   0,
                   &desc,
                   &detail::slot<Member>,
                   &detail::cslot<Member>,
                   &S::add,
                   &S::count,
                   &S::at};
}

}  // namespace kr_core::proto
