#pragma once

// The sentences of the X11 injector.
namespace kr_input::x11::texts {

inline constexpr const char* kInjectLocked =
    "this computer's session is locked, where no program can type: unlock it there";
inline constexpr const char* kInjectRefused =
    "X11 refused the input korvaned typed (error {}): another program may be blocking input on "
    "this PC";
inline constexpr const char* kNotPlaced =
    "the X server did not let korvane put the pointer where it crossed";
inline constexpr const char* kDropped = "{} keys of the route have no X11 code and were dropped";

}  // namespace kr_input::x11::texts
