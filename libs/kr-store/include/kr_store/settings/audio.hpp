#pragma once

// The [audio] section: where the desk listens, the microphone, and each computer's sound here.

#include <cstdint>
#include <map>
#include <optional>

#include "kr_core/id.hpp"
#include "kr_core/listen.hpp"
#include "kr_core/peer_sound.hpp"

namespace kr_store::settings {

// What the sound follows.
enum class SoundFollowMode : std::uint8_t {
  route = 0,       // the route of keyboard and mouse
  last_input = 1,  // the computer that was used last
};

// How one computer's sound plays here: volume (0 to 255 as read) and muted.
using PeerSound = kr_core::PeerSound;

struct AudioSettings {
  // Where the desk listens; absent: where the keyboard is.
  std::optional<kr_core::ListenChoice> listen;
  // The time of the last change of `listen`, wall-clock milliseconds since 1970.
  std::uint64_t listen_at = 0;
  // True: the desk listens on the computer whose keyboard it is; false: each on its own.
  bool follow = true;
  std::optional<kr_core::id::SeatName> seat;
  // Whether the headset's microphone goes to the computer the keyboard is on.
  bool mic = false;
  SoundFollowMode sound_follows = SoundFollowMode::route;
  std::map<kr_core::id::SeatName, PeerSound> peers;

  bool operator==(const AudioSettings&) const = default;

  // The running listen choice: `listen` when set; otherwise own when `follow` is false;
  // otherwise the computer named by `seat`; otherwise none.
  std::optional<kr_core::ListenChoice> listen_choice() const;
  // The sound setting of one computer; one without an entry plays at 100, not muted.
  PeerSound peer_sound(const kr_core::id::SeatName& name) const;
};

// The name of a mode as the file writes it: "route" or "last_input".
std::string_view sound_follows_name(SoundFollowMode mode);

}  // namespace kr_store::settings
