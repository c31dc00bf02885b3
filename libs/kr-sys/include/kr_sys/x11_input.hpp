#pragma once

// The X server's keyboard and pointer as the input thread uses them: raw device events on the
// root, active and passive grabs, a small window to confine the pointer to, the key map and
// the lock keys. One connection per object; its methods are called from one thread, except
// those marked as safe from any thread.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kr_core/result.hpp"

namespace kr_sys::x11 {

// One event of the X server, as the input thread needs it.
struct InputEvent {
  enum class Kind : std::uint8_t {
    Key,              // a raw key of a physical keyboard: `down`, `code` (X keycode)
    Button,           // a raw button of a physical pointer: `down`, `code` (X button 1-9)
    Motion,           // raw relative motion of a physical pointer: `dx`, `dy` (device counts)
    Pointer,          // the cursor moved (while motion is read from the cursor): `x`, `y`
    ChordKey,         // a passively grabbed key was pressed: `code`, `state` (modifier mask)
    DeviceGone,       // a keyboard or pointer was removed or disabled: `device`
    KeyboardChanged,  // the keyboard map changed: passive grabs are to be made again
    Unmapped,         // the input window was unmapped, which ends its grabs
  };
  Kind kind = Kind::Key;
  bool down = false;
  std::uint32_t code = 0;
  std::uint16_t state = 0;
  std::uint16_t device = 0;  // the physical device (slave) of Key, Button and Motion
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t time = 0;  // the server's milliseconds
};

enum class GrabStatus : std::uint8_t { Ok, AlreadyGrabbed, Frozen, NotViewable, Failed };

enum class KeyGrab : std::uint8_t { Ok, Taken, Failed };

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// The modifier masks of the server's modifier map for the chord modifiers and the locks.
struct ModifierMasks {
  std::uint16_t ctrl = 0;
  std::uint16_t alt = 0;
  std::uint16_t shift = 0;
  std::uint16_t super = 0;
  std::uint16_t lock = 0;
  std::uint16_t num_lock = 0;
  bool operator==(const ModifierMasks&) const = default;
};

class InputConnection {
 public:
  virtual ~InputConnection() = default;

  // The connection's file descriptor, readable when events wait.
  virtual int fd() const = 0;
  // The window's id (for tests and logs).
  virtual std::uint32_t window() const = 0;
  // Every event that arrived; never waits. False once the connection broke.
  virtual bool take_events(std::vector<InputEvent>& out) = 0;

  // The window, mapped 1x1 at the point, or unmapped.
  virtual void map_at(Point p) = 0;
  virtual void unmap() = 0;
  virtual GrabStatus grab_keyboard() = 0;
  // Confined to the window, or free (motion then comes as Pointer events).
  virtual GrabStatus grab_pointer(bool confine) = 0;
  virtual void ungrab_keyboard() = 0;
  virtual void ungrab_pointer() = 0;
  virtual std::optional<Point> pointer() = 0;
  virtual void warp(Point p) = 0;

  // Passive grabs on the root for chords.
  virtual ModifierMasks modifier_masks() = 0;
  virtual KeyGrab grab_key(std::uint8_t keycode, std::uint16_t mods) = 0;
  virtual void ungrab_key(std::uint8_t keycode, std::uint16_t mods) = 0;

  // Safe from any thread: the keycodes held now (ascending) and whether a button is down.
  virtual std::vector<std::uint8_t> held_keycodes() = 0;
  virtual bool button_down() = 0;
  // Safe from any thread: Caps Lock and Num Lock as locked now.
  virtual std::pair<bool, bool> locks() = 0;

  virtual void flush() = 0;
};

// "the X display {} cannot be reached", or the sentence that there is no display at all.
struct OpenError {
  bool no_display = false;
  std::string message;
};

// Connects to the display named (or $DISPLAY when none is given): the linux backend. Without
// any display name, the sim backend answers with the no-display sentence.
kr_core::Result<std::unique_ptr<InputConnection>, OpenError> open_input(
    std::optional<std::string> display);

// The sentence every input operation answers when there is no X display.
inline constexpr const char* kNoDisplay =
    "there is no X display (DISPLAY is not set): keyboard and mouse stay on this computer and "
    "no other computer types here; start korvaned inside an X11 session";

}  // namespace kr_sys::x11
