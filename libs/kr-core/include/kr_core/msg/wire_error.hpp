#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace kr_core::msg {

// The one error of every reader of link data. Frame names and field contexts are fixed texts of
// the program; the decoder's text in Malformed is owned.
struct WireError {
  struct Short {
    std::string_view frame;
    std::uint64_t present;
    std::uint64_t needed;
    bool operator==(const Short&) const = default;
  };
  struct TooLong {
    std::string_view frame;
    std::uint64_t length;
    std::uint64_t limit;
    bool operator==(const TooLong&) const = default;
  };
  struct UnknownDatagramChannel {
    std::uint8_t channel;
    bool operator==(const UnknownDatagramChannel&) const = default;
  };
  struct UnknownStreamClass {
    std::uint8_t stream_class;
    bool operator==(const UnknownStreamClass&) const = default;
  };
  struct UnknownControlKind {
    std::uint32_t kind;
    bool operator==(const UnknownControlKind&) const = default;
  };
  struct BadField {
    std::string_view context;
    bool operator==(const BadField&) const = default;
  };
  struct Malformed {
    std::string text;
    bool operator==(const Malformed&) const = default;
  };

  using Variant = std::variant<Short, TooLong, UnknownDatagramChannel, UnknownStreamClass,
                               UnknownControlKind, BadField, Malformed>;
  Variant value;

  // Any one of the variants.
  template <class V>
  requires(!std::is_same_v<std::decay_t<V>, WireError> && std::is_constructible_v<Variant, V>)
      WireError(V v)
      : value(std::move(v)) {}

  template <class V>
  const V* as() const {
    return std::get_if<V>(&value);
  }

  // The sentence people see, as "control frame: 4097 bytes, at most 4096 allowed".
  std::string to_string() const;

  bool operator==(const WireError&) const = default;
};

}  // namespace kr_core::msg
