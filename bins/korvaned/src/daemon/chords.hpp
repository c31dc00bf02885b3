#pragma once

#include <optional>
#include <string>

#include "kr_core/bindings.hpp"
#include "kr_core/key_settings.hpp"

namespace korvaned::daemon {

// The chord bindings korvaned starts with, and the WARN line and start-up note when the
// settings' chords could not be used.
struct StartChords {
  kr_core::chord::Bindings bindings;
  std::optional<std::string> warning;
};

// The chords of the [keys] settings; when they are unusable, the built-in chords.
StartChords chords_at_start(const kr_core::chord::KeySettings& keys);

// "panic Ctrl+Alt+Super+Escape, next F11, ...": each chord in force after its target's word.
std::string chord_list(const kr_core::chord::Bindings& bindings);

}  // namespace korvaned::daemon
