#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/ports/input_event.hpp"
#include "kr_core/keys.hpp"
#include "kr_core/layout/screens.hpp"
#include "kr_core/result.hpp"

namespace korvaned::engine {

// Why an injection failed, from the mildest to the worst.
enum class InjectClass : std::uint8_t {
  Blocked = 0,      // typing is blocked for now (a protected window is in front)
  NobodyTypes = 1,  // nobody can type here now (lock screen, polkit prompt)
  Other = 2,        // anything else
};

struct InjectError {
  InjectClass kind = InjectClass::Other;
  std::string text;
  bool operator==(const InjectError&) const = default;
};

// What the injector reports of this computer when a route begins.
struct BeginFlags {
  bool repeat_needed = false;
  bool lock_screen = false;
  bool hi_res_scroll = false;
  bool operator==(const BeginFlags&) const = default;
};

struct PointerAt {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PointerAt&) const = default;
};

// The engine's handle on injecting another computer's input into this one. Every operation is
// called on the engine task only.
class Injector {
 public:
  virtual ~Injector() = default;

  // Starts injecting for a route: an error text when nobody can type here.
  virtual kr_core::Result<BeginFlags, std::string> begin(bool pointer_accelerated, bool keyboard,
                                                         bool pointer) = 0;
  // Matches Caps Lock and Num Lock to the given states.
  virtual kr_core::Status<std::string> set_locks(bool caps_lock, bool num_lock) = 0;
  virtual kr_core::Status<InjectError> inject(const InputEvent& event) = 0;
  // Sends a held key's down again; a key not held is a success that does nothing.
  virtual kr_core::Status<InjectError> repeat(kr_core::keys::Usage usage) = 0;
  // Sends what is pending and ends injecting for the route.
  virtual void flush() = 0;
  // Keeps the system from counting this computer idle while input is being injected.
  virtual void keep_alive() = 0;
  // Puts the pointer where it crossed onto this computer; an error text when it cannot.
  virtual kr_core::Status<std::string> place_pointer(
      std::int32_t x, std::int32_t y, std::span<const kr_core::layout::Rect> rects) = 0;
  // Where the pointer is now, when known.
  virtual std::optional<PointerAt> cursor() = 0;
};

}  // namespace korvaned::engine
