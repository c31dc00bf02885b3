#pragma once

// korvane's readers of the records in korvaned's answers, walking the same descriptions that
// korvaned writes them from. Strict about what a field needs, lenient about the rest: members
// no field names are skipped, a member given twice fails, a required member must be there,
// null stands only for an optional value, and a record may come as an array of its fields in
// the described order. Every fault is one line naming what was found and what was expected.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kr_api/client/json_tree.hpp"
#include "kr_api/describe.hpp"
#include "kr_api/json_read.hpp"
#include "kr_api/type_traits.hpp"
#include "kr_core/platform.hpp"

namespace kr_api::client::json {

using Fault = std::optional<std::string>;

// How a found value is named: "null", "boolean `true`", "integer `5`", "floating point `7.5`",
// "string \"x\"", "sequence", "map".
std::string found(const Node& value);
std::string invalid_type(const Node& value, std::string_view expected);
std::string invalid_value(const Node& value, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string duplicate_field(std::string_view key);
// "1 element", "{n} elements".
std::string elements(std::size_t n);

template <class T>
Fault read(const Node& value, T& out);

namespace detail {

// "struct Status" for a record; "struct variant Response::Done" for the members of a variant.
template <describe::Described R>
std::string record_expectation() {
  const std::string_view name = describe::Record<R>::name;
  const bool variant = name.find("::") != std::string_view::npos;
  return std::string(variant ? "struct variant " : "struct ") + std::string(name);
}

template <class T>
Fault read_integer(const Node& v, T& out) {
  constexpr auto expected = describe::width_name<T>();
  if (v.type == Node::Type::unsigned_int) {
    if (v.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return invalid_value(v, expected);
    }
    out = static_cast<T>(v.unsigned_value);
    return std::nullopt;
  }
  if (v.type == Node::Type::negative_int) {
    if (!std::is_signed_v<T> ||
        v.negative_value < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
      return invalid_value(v, expected);
    }
    out = static_cast<T>(v.negative_value);
    return std::nullopt;
  }
  return invalid_type(v, expected);
}

// An enumerated value: its word, or an object whose only member is named by the word and holds
// null or, unless its words say `null_unit_only`, an empty object.
template <describe::Worded E>
Fault read_word(const Node& v, E& out) {
  constexpr auto& words = describe::Words<E>::words;
  const std::string* word = nullptr;
  const Node* unit = nullptr;
  if (v.type == Node::Type::string) {
    word = &v.text;
  } else if (v.type == Node::Type::object) {
    if (v.members.size() != 1) return "invalid value: map, expected map with a single key";
    word = &v.members.front().first;
    unit = &v.members.front().second;
  } else {
    return invalid_type(v, "string or map");
  }
  const auto at = describe::word_index(words, *word);
  if (!at) return kr_api::json::unknown_variant(*word, words.data(), words.size());
  constexpr bool null_only = requires {
    describe::Words<E>::null_unit_only;
  };
  if (unit != nullptr && unit->type != Node::Type::null &&
      (null_only || !(unit->type == Node::Type::object && unit->members.empty()))) {
    return invalid_type(*unit, "unit");
  }
  out = static_cast<E>(*at);
  return std::nullopt;
}

template <class F, class T>
Fault read_field(const F& field, const Node& v, T& member) {
  (void)field;
  return read(v, member);
}

// Reads the members of `object` (all but `skip`) as the fields of R. `stop`, when given, is
// set to where the reading stood at a fault.
template <describe::Described R>
Fault read_object(const Node& object, R& record, std::string_view skip = {},
                  std::size_t* stop = nullptr) {
  constexpr std::size_t n = describe::field_count<R>();
  std::array<bool, n> seen{};
  for (const auto& member : object.members) {
    if (!skip.empty() && member.first == skip) continue;
    Fault fault;
    std::size_t index = 0;
    bool matched = false;
    describe::for_each_field<R>([&](const auto& f) {
      if (!matched && f.key == member.first) {
        matched = true;
        if (stop != nullptr) *stop = member.second.end;
        if (seen[index]) {
          fault = duplicate_field(f.key);
        } else {
          seen[index] = true;
          fault = read_field(f, member.second, record.*(f.member));
        }
      }
      ++index;
    });
    if (fault) return fault;
  }
  if (stop != nullptr) *stop = object.end;
  Fault fault;
  std::size_t index = 0;
  describe::for_each_field<R>([&](const auto& f) {
    if (!fault && !seen[index] && f.presence == describe::Presence::required) {
      fault = kr_api::json::missing_field(f.key);
    }
    ++index;
  });
  return fault;
}

// Reads the elements of `array` from `first` on as the fields of R, in the described order.
template <describe::Described R>
Fault read_array(const Node& array, std::size_t first, R& record) {
  constexpr std::size_t n = describe::field_count<R>();
  const std::size_t given = array.items.size() - first;
  Fault fault;
  std::size_t index = 0;
  describe::for_each_field<R>([&](const auto& f) {
    if (fault) return;
    if (index < given) {
      fault = read_field(f, array.items[first + index], record.*(f.member));
    } else if (f.presence == describe::Presence::required ||
               f.presence == describe::Presence::optional) {
      // Counted by the place of the field that is missing, not by the elements read.
      fault = invalid_length(index, record_expectation<R>() + " with " + elements(n));
    }
    ++index;
  });
  if (!fault && given > n) fault = invalid_length(given, elements(n) + " in sequence");
  return fault;
}

template <describe::Described R>
Fault read_record(const Node& v, R& out) {
  R record{};
  Fault fault;
  if (v.type == Node::Type::object) {
    fault = read_object(v, record);
  } else if (v.type == Node::Type::array) {
    fault = read_array(v, 0, record);
  } else {
    return invalid_type(v, record_expectation<R>());
  }
  if (fault) return fault;
  out = std::move(record);
  return std::nullopt;
}

// The variant a tag names: its word, or (in nested records) its index.
template <describe::TaggedVariant T>
Fault read_tag(const Node& tag, bool words_only, std::size_t& index) {
  using D = describe::Tagged<T>;
  if (tag.type == Node::Type::string) {
    const auto at = describe::word_index(D::words, tag.text);
    if (!at) return kr_api::json::unknown_variant(tag.text, D::words.data(), D::words.size());
    index = *at;
    return std::nullopt;
  }
  // A variant's index is a count: a negative number is no index at all, so of the wrong kind.
  if (!words_only && tag.type == Node::Type::unsigned_int) {
    if (tag.unsigned_value >= D::words.size()) {
      return invalid_value(tag, "variant index 0 <= i < " + std::to_string(D::words.size()));
    }
    index = static_cast<std::size_t>(tag.unsigned_value);
    return std::nullopt;
  }
  return invalid_type(tag, "variant identifier");
}

// A record tagged by one of its members: the tag may stand anywhere among them.
template <describe::TaggedVariant T>
Fault read_tagged(const Node& v, T& out, bool words_only, std::size_t* stop = nullptr) {
  using D = describe::Tagged<T>;
  const Node* tag = nullptr;
  if (v.type == Node::Type::object) {
    for (const auto& member : v.members) {
      if (member.first != D::tag) continue;
      if (tag != nullptr) return duplicate_field(D::tag);
      tag = &member.second;
    }
    if (tag == nullptr) return kr_api::json::missing_field(D::tag);
  } else if (v.type == Node::Type::array) {
    if (v.items.empty()) return kr_api::json::missing_field(D::tag);
    tag = &v.items.front();
  } else {
    return invalid_type(v, "internally tagged enum " + std::string(D::name));
  }
  std::size_t index = 0;
  if (auto f = read_tag<T>(*tag, words_only, index)) return f;
  Fault fault;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          if (I != index) return;
          std::variant_alternative_t<I, typename T::Variant> alt{};
          fault = v.type == Node::Type::object ? read_object(v, alt, D::tag, stop)
                                               : read_array(v, 1, alt);
          if (!fault) out.value = std::move(alt);
        }(),
        ...);
  }
  (std::make_index_sequence<std::variant_size_v<typename T::Variant>>{});
  return fault;
}

}  // namespace detail

template <class T>
Fault read(const Node& v, T& out) {
  using namespace describe;
  if constexpr (std::is_same_v<T, bool>) {
    if (v.type != Node::Type::boolean) return invalid_type(v, "a boolean");
    out = v.flag;
    return std::nullopt;
  } else if constexpr (Integer<T>) {
    return detail::read_integer(v, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (v.type != Node::Type::string) return invalid_type(v, "a string");
    out = v.text;
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, kr_core::Platform>) {
    // Any text names a platform: one it does not know is "other".
    if (v.type != Node::Type::string) return invalid_type(v, "a string");
    out = kr_core::parse_platform(v.text);
    return std::nullopt;
  } else if constexpr (Worded<T>) {
    return detail::read_word(v, out);
  } else if constexpr (IsOptional<T>::value) {
    if (v.type == Node::Type::null) {
      out.reset();
      return std::nullopt;
    }
    typename T::value_type inner{};
    if (auto f = read(v, inner)) return f;
    out = std::move(inner);
    return std::nullopt;
  } else if constexpr (IsVector<T>::value) {
    if (v.type != Node::Type::array) return invalid_type(v, "a sequence");
    T items;
    items.reserve(v.items.size());
    for (const auto& e : v.items) {
      typename T::value_type item{};
      if (auto f = read(e, item)) return f;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return std::nullopt;
  } else if constexpr (IsPair<T>::value) {
    // Too few elements fail first; the two are then read, and only after them is a third
    // element judged.
    constexpr std::string_view expected = IsPair<T>::expected;
    if (v.type != Node::Type::array) return invalid_type(v, expected);
    if (v.items.size() < 2) return invalid_length(v.items.size(), expected);
    T pair{};
    if (auto f = read(v.items[0], std::get<0>(pair))) return f;
    if (auto f = read(v.items[1], std::get<1>(pair))) return f;
    if (v.items.size() > 2) return invalid_length(v.items.size(), "2 elements in sequence");
    out = pair;
    return std::nullopt;
  } else if constexpr (IsTextMap<T>::value) {
    // A name given twice keeps its later value.
    if (v.type != Node::Type::object) return invalid_type(v, "a map");
    T map;
    for (const auto& member : v.members) {
      typename T::mapped_type item{};
      if (auto f = read(member.second, item)) return f;
      map.insert_or_assign(member.first, std::move(item));
    }
    out = std::move(map);
    return std::nullopt;
  } else if constexpr (TaggedVariant<T>) {
    // The answer's own kind is named by its word; nested tags may also give their index.
    constexpr bool words_only = requires {
      Tagged<T>::words_only;
    };
    T tagged{};
    if (auto f = detail::read_tagged(v, tagged, words_only)) return f;
    out = std::move(tagged);
    return std::nullopt;
  } else {
    static_assert(Described<T>, "every value of the local API is described");
    return detail::read_record(v, out);
  }
}

}  // namespace kr_api::client::json
