#pragma once

// The sentences of the X11 input side.
namespace kr_input::x11::texts {

inline constexpr const char* kKeyboardTaken =
    "another program holds the keyboard (a password prompt, an open menu or a screen locker), "
    "and X11 lets only one program take it: finish there, then press the chord again";
inline constexpr const char* kMouseTaken =
    "another program holds the mouse (a password prompt, an open menu or a screen locker), and "
    "X11 lets only one program take it: finish there, then press the chord again";
inline constexpr const char* kGrabEnded =
    "X11 ended korvaned's grab (another program closed its window), so keys could reach this "
    "computer; input came home: press the chord again";
inline constexpr const char* kSessionLocked =
    "this computer's session is locked, where no program can see the keyboard: unlock it, then "
    "press the chord again";
inline constexpr const char* kNoAnswer =
    "korvaned's X11 input thread did not answer in time: press the chord again, and restart "
    "korvaned if it keeps happening";
inline constexpr const char* kChordsNoAnswer =
    "korvaned's X11 input thread did not answer in time, so its chords are not registered: "
    "restart korvaned";
inline constexpr const char* kNotStarted =
    "korvaned could not start its X11 input thread ({}): restart korvaned, and if it happens "
    "again, report it";
inline constexpr const char* kNoKeycode =
    "{} cannot be watched: its key has no keycode in this computer's keyboard map; choose "
    "another chord in korvaned.toml under [keys]";
inline constexpr const char* kChordRefused =
    "X11 would not register {} as a chord: choose another in korvaned.toml under [keys]";

}  // namespace kr_input::x11::texts
