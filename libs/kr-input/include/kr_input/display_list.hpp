#pragma once

// This computer's displays as the display watcher lists them, built from what the X server
// tells of each monitor.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kr_core/layout/screens.hpp"
#include "kr_core/result.hpp"
#include "kr_input/edid.hpp"
#include "kr_sys/x11_monitors.hpp"

namespace kr_input {

// One display: the record the engine keeps and sends, and the model identity it fills the
// record's model from.
struct ListedDisplay {
  kr_core::layout::Display display;
  std::optional<std::string> vendor;
  std::optional<std::uint16_t> product;
  std::optional<std::string> serial;
  std::optional<std::string> model_name;
  bool operator==(const ListedDisplay&) const = default;
};

struct DisplayList {
  std::vector<ListedDisplay> displays;
  bool physical = true;
  bool operator==(const DisplayList&) const = default;
};

using kr_sys::x11::MonitorFacts;

inline constexpr std::size_t kDisplayNameMax = 64;
inline constexpr const char* kBuiltinName = "Built-in display";
inline constexpr const char* kNoDisplayListed = "X11 listed no display";

// FNV-1a, 32 bits.
std::uint32_t fnv1a(std::string_view bytes);
// How an output is attached, from its name's prefix (HDMI, DP, DVI, VGA, eDP, ...).
std::optional<kr_core::layout::Connector> connector_of(std::string_view output_name);
// A physical size that stands for the rectangle: in 1..5000 each, not an aspect ratio, and of
// the rectangle's shape within 5/4 (turned when the rectangle is).
std::optional<kr_core::layout::SizeMm> checked_size(std::uint32_t mm_w, std::uint32_t mm_h,
                                                    std::int32_t w, std::int32_t h);
// The scale in percent from Xft.dpi (the X resources' text); 100 without it.
std::uint16_t scale_from_resources(std::string_view resources);
// The name trimmed of white space and cut to at most 64 bytes at a character boundary.
std::string display_name(std::string_view name);

ListedDisplay listed_display(const MonitorFacts& m, std::uint16_t scale);

// The list of the monitors in their order, scaled by the resources' Xft.dpi; "X11 listed no
// display" without any.
kr_core::Result<DisplayList, std::string> list_displays(std::span<const MonitorFacts> monitors,
                                                        std::string_view resources);

// The display source of an X display: every listing asks the server afresh.
class X11Displays {
 public:
  explicit X11Displays(std::unique_ptr<kr_sys::x11::MonitorReader> reader)
      : reader_(std::move(reader)) {}
  kr_core::Result<DisplayList, std::string> list();

 private:
  std::unique_ptr<kr_sys::x11::MonitorReader> reader_;
};

// A display source on a connection of its own to the display (or $DISPLAY without one).
kr_core::Result<std::unique_ptr<X11Displays>, std::string> open_displays(
    std::optional<std::string> display);

}  // namespace kr_input
