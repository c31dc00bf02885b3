#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kr_core/msg/session_kinds.hpp"
#include "kr_core/platform.hpp"

namespace korvaned::engine {

// The features a connected computer's Hello can name, in the order of SeatEntry's flags.
inline constexpr std::array<std::string_view, 15> kFeatureNames = {
    "clipboard.text.v1", "clipboard.image.v1", "audio.pcm.v1",          "input.gesture.v1",
    "bt.headset.v1",     "audio.alone.v1",     "audio.listen.v1",       "activity.idle.v1",
    "input.edge.v1",     "files.v1",           "input.pointer.fast.v1", "desk.peers.v1",
    "desk.aliases.v1",   "game.desk.v1",       "session.lock.v1"};

// What the engine keeps of a connected computer, from its Hello.
struct SeatEntry {
  std::string name;
  std::string app_version;
  std::uint32_t proto_min = 0;
  std::uint32_t proto_max = 0;
  kr_core::Platform platform = kr_core::Platform::Other;
  std::array<bool, kFeatureNames.size()> flags{};
  // Its panic chord, which capture also watches while this computer's input is there.
  std::optional<kr_core::chord::KeyChord> panic;

  static SeatEntry from_hello(const kr_core::msg::Hello& hello);
  // Whether the Hello named `feature` exactly (false for a name without a flag).
  bool has(std::string_view feature) const;
};

}  // namespace korvaned::engine
