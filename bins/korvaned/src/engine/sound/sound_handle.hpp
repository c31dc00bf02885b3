#pragma once
// What the engine's route, stop and request code ask of the sound part and tell it. Kept apart
// from the part's own header so that the engine's files that only ask these few things do not
// build again when the part changes.

#include <cstdint>
#include <string_view>

#include <optional>

#include "engine/sound/sound_state.hpp"
#include "kr_api/response.hpp"
#include "kr_core/id.hpp"

namespace korvaned::engine {
struct PaceVerdict;
}

namespace korvaned::engine::sound {

class SoundHandle {
 public:
  virtual ~SoundHandle() = default;

  // Where the desk listens now, as the settings and the roster say.
  virtual ListenWhere listen_where() const = 0;
  // The sound step at `now`, and the ping of the computer this one sends its sound alone to. The
  // engine's step calls it before the desk table and the file transfer's flags, which read the
  // route it leaves.
  virtual void step_sound(std::uint64_t now) = 0;
  // The steadiness verdict on the pointer route's link at `now`, or none: a sound played from
  // another computer asks its playback for the short delay while the link to the sender is
  // steady.
  virtual void playback_hint(const PaceVerdict* verdict, std::uint64_t now) = 0;
  // Whether a sound route is asking or playing.
  virtual bool sounding() const = 0;
  // A switch to `seat` carries sound or not, and the microphone with it; the sound step reads it
  // while the move aims there.
  virtual void switch_carries(bool sound, const kr_core::id::SeatId& seat, bool mic) = 0;
  // A switch asks again for the route in force to `seat`: a changed sound or microphone choice
  // is kept and the sound route ends, to be asked for afresh.
  virtual void switch_still_carries(bool sound, const kr_core::id::SeatId& seat, bool mic) = 0;
  // What a switch carries was set: sound, and the microphone, which the running sound takes up
  // afresh when it changed.
  virtual void travel_set(bool sound, bool mic) = 0;
  // The computer whose sound alone is chosen for the headset here, if any.
  virtual std::optional<kr_core::id::SeatId> alone_seat() const = 0;
  // A move of sound alone to `seat`, with the microphone or not: chosen or refused, answered.
  virtual kr_api::Response choose_alone(const kr_core::id::SeatId& seat, bool mic) = 0;
  // A move of sound alone that resolves to this computer: the sound alone chosen ends.
  virtual kr_api::Response end_alone() = 0;
  // A switch reached the gate or input came home: the sound alone chosen is forgotten, not
  // stopped (the sound step ends its route).
  virtual void forget_alone() = 0;
  // Game mode changed; where the desk listens changed.
  virtual void game_mode_changed() = 0;
  virtual void listen_changed() = 0;
  // The link to `peer` went down; an answer to a ping came from `sender`.
  virtual void link_down(const kr_core::id::SeatId& peer) = 0;
  virtual void heard_from(const kr_core::id::SeatId& sender, std::uint64_t now) = 0;
  // korvaned stops: the sound ends, its peer told `reason`.
  virtual void stop_sound(std::string_view reason) = 0;
  // Whether this computer's speakers, muted while its sound was sent, are not put back yet.
  virtual bool mute_pending() = 0;
};

}  // namespace korvaned::engine::sound
