#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kr_core/layout/side.hpp"

namespace kr_core::layout {

// A rectangle in one seat's pixels; the right edge is x + w and the bottom edge y + h, both
// exclusive.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  bool operator==(const Rect&) const = default;
};

// Which model a display is, as far as the display told.
struct Model {
  std::optional<std::string> vendor;  // the maker's three-letter code
  std::optional<std::uint16_t> product;
  std::optional<std::string> name;
  bool operator==(const Model&) const = default;
};

// How a display is attached.
enum class Connector : std::uint8_t {
  hdmi = 0,
  displayport = 1,
  dvi = 2,
  vga = 3,
  usbc = 4,
  internal = 5,
};

// Physical width and height of a display.
struct SizeMm {
  std::uint16_t w = 0;
  std::uint16_t h = 0;
  bool operator==(const SizeMm&) const = default;
};

// One display of a seat.
struct Display {
  std::uint32_t id = 0;
  std::string name;
  Rect rect;
  std::uint16_t scale = 100;  // percent; 100 is 96 pixels per inch
  std::optional<SizeMm> mm;
  bool builtin = false;
  // Present on a display that shows the shared monitor; the text is the mark's origin.
  std::optional<std::string> panel;
  std::optional<Connector> connector;
  Model model;

  // The key that names this display's model across restarts: "ABC:ab12" from vendor and
  // product, else the trimmed model name, else none.
  std::optional<std::string> model_key() const;

  bool operator==(const Display&) const = default;
};

// The displays of one seat. `physical`: the rectangles are device pixels, so that `scale`
// relates them to 96 pixels per inch; otherwise they already are pixels of 96 per inch.
struct Screens {
  bool physical = false;
  std::vector<Display> displays;
  bool operator==(const Screens&) const = default;
};

// What identifies a monitor for the monitor configuration.
struct DisplayIdentity {
  std::optional<std::string> vendor;
  std::optional<std::string> serial;
  std::optional<std::string> name;
  std::optional<std::uint16_t> product;

  // The identity of a display as the layout knows it: its model, no serial.
  static DisplayIdentity of(const Display& display);

  // Whether a monitor configuration entry with this key and label means this display.
  bool matches(std::string_view key, std::string_view label) const;

  bool operator==(const DisplayIdentity&) const = default;
};

// A point on the desk plane, in tenths of a millimetre.
struct DeskPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const DeskPoint&) const = default;
};

// One seat as the layout works with it: its screens and where its top-left corner lies on the
// desk. Operations take a list of them and name a seat by its index.
struct PlacedSeat {
  Screens screens;
  DeskPoint place;
  bool operator==(const PlacedSeat&) const = default;
};

// One end of a portal: a stretch of one side of one display, in percent of the side's length.
struct PlacedEnd {
  std::size_t seat = 0;
  std::uint32_t display = 0;
  std::uint8_t from = 0;
  std::uint8_t to = 100;
  Side side = Side::left;
  bool operator==(const PlacedEnd&) const = default;
};

// A portal of the layout settings resolved against the seats list.
struct PlacedPortal {
  PlacedEnd a;
  PlacedEnd b;
  bool operator==(const PlacedPortal&) const = default;
};

// One display on the desk plane, in tenths of a millimetre.
struct DeskRect {
  std::uint32_t id = 0;
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  bool operator==(const DeskRect&) const = default;
};

}  // namespace kr_core::layout
