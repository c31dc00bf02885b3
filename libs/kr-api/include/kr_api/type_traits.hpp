#pragma once

// Which container a member's C++ type is, for the writer and readers of described records.

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kr_api::describe {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// Two values written as a two-element array: a std::array of two is "an array of length 2" to
// a reader, a std::pair "a tuple of size 2".
template <class T>
struct IsPair : std::false_type {};
template <class T>
struct IsPair<std::array<T, 2>> : std::true_type {
  static constexpr std::string_view expected = "an array of length 2";
};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {
  static constexpr std::string_view expected = "a tuple of size 2";
};

template <class T>
struct IsTextMap : std::false_type {};
template <class T, class C>
struct IsTextMap<std::map<std::string, T, C>> : std::true_type {};

template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// The width name an integer member is read as: "u8", "u16", "u32", "u64" or "i32".
template <Integer T>
constexpr std::string_view width_name() {
  if constexpr (std::is_signed_v<T>) {
    static_assert(sizeof(T) == 4, "only i32 is a signed width of the local API");
    return "i32";
  } else if constexpr (sizeof(T) == 1) {
    return "u8";
  } else if constexpr (sizeof(T) == 2) {
    return "u16";
  } else if constexpr (sizeof(T) == 4) {
    return "u32";
  } else {
    return "u64";
  }
}

}  // namespace kr_api::describe
