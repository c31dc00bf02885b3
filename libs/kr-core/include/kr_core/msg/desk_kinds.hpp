#pragma once

// Program forms of control kinds 25 to 34: screens, edge routes, the desk, aliases, locking
// and game mode.

#include "kr_core/id.hpp"
#include "kr_core/layout/screens.hpp"
#include "kr_core/layout/side.hpp"
#include "kr_core/platform.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kr_core::msg {

// A point on one side of one display; `along` in 1/65536 of the side's length, 0 to 65536.
struct EdgePoint {
  std::uint32_t display = 0;
  layout::Side side = layout::Side::left;
  std::uint32_t along = 0;
  bool operator==(const EdgePoint&) const = default;
};

enum class EdgeSpanKind : std::uint8_t { Plain = 0, Firm = 1, Corner = 2 };

// A stretch of one side of one display, in the same units as EdgePoint::along.
struct EdgeSpan {
  std::uint32_t display = 0;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  layout::Side side = layout::Side::left;
  EdgeSpanKind kind = EdgeSpanKind::Plain;
  bool operator==(const EdgeSpan&) const = default;
};

// A place on the desk plane; each coordinate within -1,000,000 to 1,000,000.
struct Place {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Place&) const = default;
};

// A size on the desk plane; each side 1 to 1,000,000.
struct Size {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const Size&) const = default;
};

struct DeskSeat {
  id::SeatName name;
  id::SeatId id;
  std::optional<Place> at;
  std::optional<Size> size;
  Platform platform = Platform::Other;
  bool operator==(const DeskSeat&) const = default;
};

enum class LockReply : std::uint8_t {
  Unknown = 0,  // the answer did not say
  Locked = 1,
  NotAllowed = 2,  // the asking computer may not type here
  Failed = 3,      // could not lock; the detail says why
  NotShown = 4,    // the system took the lock but did not show the lock screen in time
};

// The sender's displays.
struct Displays {
  layout::Screens screens;
  bool operator==(const Displays&) const = default;
};

// For a route begun at a screen edge: where the pointer enters and which edges lead out.
struct EdgeRoute {
  std::uint64_t epoch = 0;
  std::optional<EdgePoint> entry;
  std::vector<EdgeSpan> exits;        // at most 64
  std::vector<std::uint32_t> hidden;  // display ids, at most 16
  bool operator==(const EdgeRoute&) const = default;
};

// During an edge route the pointer left through one of the exits, at this point.
struct EdgeOut {
  std::uint64_t epoch = 0;
  EdgePoint at;
  bool operator==(const EdgeOut&) const = default;
};

// The desk as the sender knows it: its own place and the seats it knows.
struct Desk {
  std::optional<Place> at;
  std::vector<DeskSeat> seats;  // at most 16, distinct ids
  bool operator==(const Desk&) const = default;
};

// The desk's aliases, by seat name, with the time of the last change.
struct Aliases {
  std::uint64_t at = 0;
  std::map<id::SeatName, std::string> seats;  // at most 32
  bool operator==(const Aliases&) const = default;
};

// Asks the receiver to lock its screen; the answer carries `id` back.
struct Lock {
  std::uint32_t id = 0;
  bool operator==(const Lock&) const = default;
};

struct LockState {
  LockReply reply = LockReply::Unknown;
  std::string detail;
  std::uint32_t id = 0;
  bool operator==(const LockState&) const = default;
};

struct Game {
  bool on = false;
  std::uint64_t at = 0;  // wall-clock milliseconds of the change
  bool operator==(const Game&) const = default;
};

}  // namespace kr_core::msg
