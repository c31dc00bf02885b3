#pragma once

// Our writer of the exact answer bytes: compact JSON, members in their described order, no
// space anywhere, integers only, absent values as null (or left out where described so).

#include <cstdint>
#include <string>
#include <string_view>

#include "kr_api/describe.hpp"
#include "kr_api/type_traits.hpp"

namespace kr_api::json {

// Appends `text` as a JSON string. The quote and the backslash are escaped, 0x08, 0x09, 0x0A,
// 0x0C and 0x0D as \b \t \n \f \r, other bytes below 0x20 as \u00xx; everything else is
// copied, except that every invalid UTF-8 sequence becomes U+FFFD, so one bad byte from the
// system cannot make a whole answer unreadable.
void write_string(std::string& out, std::string_view text);
void write_unsigned(std::string& out, std::uint64_t value);
void write_signed(std::string& out, std::int64_t value);

template <class T>
void write(std::string& out, const T& value);

namespace detail {

template <describe::Described R>
void write_members(std::string& out, const R& record, bool& first) {
  describe::for_each_field<R>([&](const auto& f) {
    const auto& member = record.*(f.member);
    if constexpr (describe::IsOptional<std::remove_cvref_t<decltype(member)>>::value) {
      if (f.presence == describe::Presence::omitted && !member) return;
    }
    if (!first) out += ',';
    first = false;
    write_string(out, f.key);
    out += ':';
    write(out, member);
  });
}

}  // namespace detail

template <class T>
void write(std::string& out, const T& value) {
  using namespace describe;
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (Integer<T>) {
    if constexpr (std::is_signed_v<T>) {
      write_signed(out, value);
    } else {
      write_unsigned(out, value);
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    write_string(out, value);
  } else if constexpr (Worded<T>) {
    const auto at = static_cast<std::size_t>(value);
    if (at < Words<T>::words.size()) {
      write_string(out, Words<T>::words[at]);
    } else {
      out += "null";
    }
  } else if constexpr (IsOptional<T>::value) {
    if (value) {
      write(out, *value);
    } else {
      out += "null";
    }
  } else if constexpr (IsPair<T>::value) {
    out += '[';
    write(out, std::get<0>(value));
    out += ',';
    write(out, std::get<1>(value));
    out += ']';
  } else if constexpr (IsVector<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ',';
      first = false;
      write(out, item);
    }
    out += ']';
  } else if constexpr (IsTextMap<T>::value) {
    // A map's natural order is the byte order of its keys.
    out += '{';
    bool first = true;
    for (const auto& [key, item] : value) {
      if (!first) out += ',';
      first = false;
      write_string(out, key);
      out += ':';
      write(out, item);
    }
    out += '}';
  } else if constexpr (TaggedVariant<T>) {
    out += '{';
    write_string(out, Tagged<T>::tag);
    out += ':';
    write_string(out, Tagged<T>::words[value.value.index()]);
    bool first = false;
    std::visit([&](const auto& alt) { detail::write_members(out, alt, first); }, value.value);
    out += '}';
  } else {
    static_assert(Described<T>, "every value of the local API is described");
    out += '{';
    bool first = true;
    detail::write_members(out, value, first);
    out += '}';
  }
}

// The value's JSON text.
template <class T>
std::string to_json(const T& value) {
  std::string out;
  write(out, value);
  return out;
}

}  // namespace kr_api::json
