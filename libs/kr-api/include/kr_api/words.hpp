#pragma once

// The fixed words of the enumerated values that the local API carries, by value in order.

#include <array>
#include <string_view>

#include "kr_api/describe.hpp"
#include "kr_core/layout/screens.hpp"
#include "kr_core/layout/side.hpp"
#include "kr_core/platform.hpp"
#include "kr_store/settings/audio.hpp"

template <>
struct kr_api::describe::Words<kr_core::Platform> {
  static constexpr std::string_view name = "Platform";
  static constexpr std::array<std::string_view, 6> words = {"macos",   "linux", "windows",
                                                            "android", "ios",   "other"};
};

template <>
struct kr_api::describe::Words<kr_core::layout::Side> {
  static constexpr std::string_view name = "Side";
  static constexpr std::array<std::string_view, 4> words = {"left", "right", "top", "bottom"};
};

template <>
struct kr_api::describe::Words<kr_core::layout::Connector> {
  static constexpr std::string_view name = "Connector";
  // Given as an object, the connector's member holds null and nothing else.
  static constexpr bool null_unit_only = true;
  static constexpr std::array<std::string_view, 6> words = {"hdmi", "displayport", "dvi",
                                                            "vga",  "usbc",        "internal"};
};

template <>
struct kr_api::describe::Words<kr_store::settings::SoundFollowMode> {
  static constexpr std::string_view name = "SoundFollowMode";
  static constexpr std::array<std::string_view, 2> words = {"route", "last_input"};
};
