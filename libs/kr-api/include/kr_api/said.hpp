#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "kr_api/describe.hpp"

namespace kr_api {

// A notice: a stable snake_case code and its words, each a text, kept in byte order of their
// names (the order in which they are written). Adding a word that is there replaces its value.
struct Said {
  std::string code;
  std::map<std::string, std::string, std::less<>> args;

  static Said make(std::string_view code) { return Said{std::string(code), {}}; }

  Said with(std::string_view name, std::string_view value) && {
    args.insert_or_assign(std::string(name), std::string(value));
    return std::move(*this);
  }
  Said with_string(std::string_view name, std::string value) && {
    args.insert_or_assign(std::string(name), std::move(value));
    return std::move(*this);
  }
  Said with_u64(std::string_view name, std::uint64_t value) && {
    return std::move(*this).with_string(name, std::to_string(value));
  }
  Said with_u8(std::string_view name, std::uint8_t value) && {
    return std::move(*this).with_u64(name, value);
  }
  // The word `display` with a display number.
  Said with_display_number(std::uint32_t display) && {
    return std::move(*this).with_u64("display", display);
  }

  bool operator==(const Said&) const = default;
};

}  // namespace kr_api

template <>
struct kr_api::describe::Record<kr_api::Said> {
  static constexpr std::string_view name = "Said";
  static constexpr auto fields =
      std::tuple{field("code", &Said::code), field("args", &Said::args, Presence::defaulted)};
};
