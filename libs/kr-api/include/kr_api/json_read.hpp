#pragma once

// Reading described records from a parsed JSON value. Every fault is one line naming what was
// found and what was expected ("invalid type: string \"x\", expected a boolean", "missing field
// `to`", "unknown variant `Status`, expected one of `status`, ..."). Members are matched
// exactly; members a record does not have are skipped.

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "kr_api/describe.hpp"
#include "kr_api/type_traits.hpp"

namespace kr_api::json {

// Objects keep their members in the order written; a member written twice keeps its last value.
using Value = nlohmann::ordered_json;
// A reading fault: its one-line description.
using Fault = std::optional<std::string>;

// How a found value is named in faults: "null", "boolean `true`", "integer `5`", "floating
// point `7.5`", "string \"x\"", "sequence", "map".
// A floating-point number as faults show it: the shortest text that reads back, with ".0"
// added to a whole number.
std::string float_text(double d);
std::string found(const Value& value);
std::string invalid_type(const Value& value, std::string_view expected);
std::string invalid_value(const Value& value, std::string_view expected);
std::string missing_field(std::string_view key);
// "unknown variant `x`, expected `a` or `b`" / "..., expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view word, const std::string_view* words, std::size_t n);

template <class T>
Fault read(const Value& value, T& out);

namespace detail {

template <describe::Integer T>
Fault read_integer(const Value& v, T& out) {
  constexpr auto expected = describe::width_name<T>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return invalid_value(v, expected);
    }
    out = static_cast<T>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (std::is_signed_v<T> && i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))) {
      return invalid_value(v, expected);
    }
    out = static_cast<T>(i);
    return std::nullopt;
  }
  return invalid_type(v, expected);
}

template <describe::Worded E>
Fault read_word(const Value& v, E& out) {
  constexpr auto& words = describe::Words<E>::words;
  const std::string* word = nullptr;
  if (v.is_string()) {
    word = v.get_ptr<const std::string*>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    word = &v.begin().key();  // the one-member form {"left":null}
  } else {
    return invalid_type(v, "variant identifier");
  }
  const auto at = describe::word_index(words, *word);
  if (!at) return unknown_variant(*word, words.data(), words.size());
  out = static_cast<E>(*at);
  return std::nullopt;
}

template <describe::Described R>
Fault read_members(const Value& object, R& record) {
  Fault fault;
  describe::for_each_field<R>([&](const auto& f) {
    if (fault) return;
    auto it = object.find(std::string(f.key));
    if (it == object.end()) return;
    using T = typename std::remove_cvref_t<decltype(f)>::Type;
    T& member = record.*(f.member);
    if constexpr (describe::IsOptional<T>::value) {
      if (it->is_null()) {
        member.reset();
        return;
      }
      typename T::value_type inner{};
      fault = read(*it, inner);
      if (fault) return;
      member = std::move(inner);
      if (f.check) fault = f.check(member);
    } else {
      fault = read(*it, member);
      if (!fault && f.check) fault = f.check(member);
    }
  });
  if (fault) return fault;
  describe::for_each_field<R>([&](const auto& f) {
    if (fault || f.presence != describe::Presence::required) return;
    if (!object.contains(std::string(f.key))) fault = missing_field(f.key);
  });
  return fault;
}

}  // namespace detail

template <class T>
Fault read(const Value& v, T& out) {
  using namespace describe;
  if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    out = v.get<bool>();
    return std::nullopt;
  } else if constexpr (Integer<T>) {
    return detail::read_integer(v, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get<std::string>();
    return std::nullopt;
  } else if constexpr (Worded<T>) {
    return detail::read_word(v, out);
  } else if constexpr (IsOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return std::nullopt;
    }
    typename T::value_type inner{};
    if (auto f = read(v, inner)) return f;
    out = std::move(inner);
    return std::nullopt;
  } else if constexpr (IsVector<T>::value) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    T items;
    items.reserve(v.size());
    for (const auto& e : v) {
      typename T::value_type item{};
      if (auto f = read(e, item)) return f;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return std::nullopt;
  } else if constexpr (IsPair<T>::value) {
    constexpr std::string_view expected = IsPair<T>::expected;
    if (!v.is_array()) return invalid_type(v, expected);
    if (v.size() != 2) {
      return "invalid length " + std::to_string(v.size()) + ", expected " + std::string(expected);
    }
    if (auto f = read(v[0], std::get<0>(out))) return f;
    if (auto f = read(v[1], std::get<1>(out))) return f;
    return std::nullopt;
  } else if constexpr (IsTextMap<T>::value) {
    if (!v.is_object()) return invalid_type(v, "a map");
    T map;
    for (auto it = v.begin(); it != v.end(); ++it) {
      typename T::mapped_type item{};
      if (auto f = read(it.value(), item)) return f;
      map.insert_or_assign(it.key(), std::move(item));
    }
    out = std::move(map);
    return std::nullopt;
  } else if constexpr (TaggedVariant<T>) {
    using D = Tagged<T>;
    if (!v.is_object()) return invalid_type(v, "internally tagged enum " + std::string(D::name));
    auto tag = v.find(std::string(D::tag));
    if (tag == v.end()) return missing_field(D::tag);
    if (!tag->is_string()) return invalid_type(*tag, "variant identifier");
    const auto at = word_index(D::words, tag->template get_ref<const std::string&>());
    if (!at) {
      return unknown_variant(tag->template get_ref<const std::string&>(), D::words.data(),
                             D::words.size());
    }
    Fault fault;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((I == *at ? (void)([&] {
         std::variant_alternative_t<I, typename T::Variant> alt{};
         fault = detail::read_members(v, alt);
         if (!fault) out.value = std::move(alt);
       }())
                 : void()),
       ...);
    }
    (std::make_index_sequence<std::variant_size_v<typename T::Variant>>{});
    return fault;
  } else {
    static_assert(Described<T>, "every value of the local API is described");
    if (!v.is_object()) return invalid_type(v, "struct " + std::string(Record<T>::name));
    T record{};
    if (auto f = detail::read_members(v, record)) return f;
    out = std::move(record);
    return std::nullopt;
  }
}

}  // namespace kr_api::json
