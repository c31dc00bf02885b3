#pragma once

// How every record of the local API is described once, as data: its type name, and for each
// member its key, its place in the record, its presence rule and (rarely) a check of the value.
// The writer and the readers of both programs walk these descriptions; no record is written or
// read by hand.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

namespace kr_api::describe {

// What an absent member means, on both sides.
enum class Presence : unsigned char {
  required,   // always written; a reader without it fails with "missing field"
  optional,   // a std::optional: written as null when absent; absent or null reads as none,
              // while a record written as an array must hold it
  defaulted,  // always written; a reader without it (also past the end of a record written as
              // an array) keeps the record's default value; null reads as none for a
              // std::optional
  omitted,    // a std::optional: left out when absent; absent or null reads as none
};

// A check of a value that its JSON type alone does not make: the fault text, or none.
template <class T>
using Check = std::optional<std::string> (*)(const T&);

template <class R, class T>
struct Field {
  using Record = R;
  using Type = T;
  std::string_view key;
  T R::*member;
  Presence presence = Presence::required;
  Check<T> check = nullptr;
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member,
                            Presence presence = Presence::required, Check<T> check = nullptr) {
  return {key, member, presence, check};
}

// A record: each described record specialises this with
//   static constexpr std::string_view name;   the type name faults name ("struct {name}")
//   static constexpr auto fields = std::tuple{field(...), ...};   in the written order
template <class R>
struct Record;

template <class R>
concept Described = requires {
  Record<R>::name;
  Record<R>::fields;
};

// An enumerated value written as one fixed word: specialisations give
//   static constexpr std::string_view name;
//   static constexpr std::array<std::string_view, N> words;   by the enum's values 0..N-1
template <class E>
struct Words;

template <class E>
concept Worded = requires {
  Words<E>::words;
};

// A variant record: a std::variant whose alternatives are described records, written as one
// object whose first member is the tag. Specialisations give
//   static constexpr std::string_view name;   "internally tagged enum {name}"
//   static constexpr std::string_view tag;
//   static constexpr std::array<std::string_view, N> words;   by alternative index
template <class V>
struct Tagged;

template <class V>
concept TaggedVariant = requires {
  Tagged<V>::tag;
  Tagged<V>::words;
};

// Calls `f(field)` for every field of R, in order.
template <Described R, class F>
constexpr void for_each_field(F&& f) {
  std::apply([&](const auto&... each) { (f(each), ...); }, Record<R>::fields);
}

template <Described R>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Record<R>::fields)>>;
}

// A word's position, or none.
template <std::size_t N>
constexpr std::optional<std::size_t> word_index(const std::array<std::string_view, N>& words,
                                                std::string_view word) {
  for (std::size_t i = 0; i < N; ++i) {
    if (words[i] == word) return i;
  }
  return std::nullopt;
}

}  // namespace kr_api::describe
