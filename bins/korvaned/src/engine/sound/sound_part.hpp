#pragma once
// The sound as a part of the engine: the router and what it is told at each step, the sound's
// messages and frames, the ping of the computer this one sends its sound alone to, the sound
// requests and the status's sound.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sound/sound_handle.hpp"
#include "engine/sound/sound_router.hpp"
#include "engine/subsystem.hpp"
#include "kr_api/response.hpp"
#include "kr_core/gate/target.hpp"
#include "kr_core/platform.hpp"
#include "kr_core/result.hpp"

namespace korvaned::engine {
struct CaptureCells;
class IdleWatch;
}  // namespace korvaned::engine

namespace korvaned::engine::sound {

// What start-up hands the sound besides the views of the engine it is built with.
struct SoundParts {
  // The sound system; absent: none runs, and every sound start fails.
  std::shared_ptr<SoundBackend> backend;
  std::shared_ptr<const kr_rt::Clock> clock;
  std::shared_ptr<kr_link::Link> link;
  SeatId own_id;
  kr_core::Platform own_platform = kr_core::Platform::Linux;
  // The idle watcher; absent: when this computer was last used is not known.
  std::shared_ptr<IdleWatch> idle;
  // The input side's cells, whose capture health the sound's pings carry.
  std::shared_ptr<CaptureCells> cells;
};

// The sound: which computer this one hears or sends its sound to, the messages and frames of
// other computers' sound, and the sound requests. Runs on the engine task only.
class SoundPart final : public Subsystem,
                        public SoundHandle,
                        public SoundFollow,
                        private SoundOutlets {
 public:
  SoundPart(Identity& who, Seats& seats, const GateView& gate_view, GateDriver& gate_driver,
            SettingsStore& settings, ProblemList& problems, const guest::GuestRoute& guest_route,
            ListenChoices& listen_choices, const LinkTimes& link_times, SoundParts parts);

  bool on_peer_message(const SeatId& sender, const kr_core::msg::ControlMessage& message) override;
  // Takes the audio frames.
  bool on_link_event(kr_link::LinkEvent& event) override;
  bool answer(kr_api::RequestItem& item) override;
  void fill_status(kr_api::Status& out) override;

  // SoundHandle.
  ListenWhere listen_where() const override;
  void step_sound(std::uint64_t now) override;
  void playback_hint(const PaceVerdict* verdict, std::uint64_t now) override;
  bool sounding() const override;
  void switch_carries(bool sound, const SeatId& seat, bool mic) override;
  void switch_still_carries(bool sound, const SeatId& seat, bool mic) override;
  void travel_set(bool sound, bool mic) override;
  std::optional<SeatId> alone_seat() const override;
  kr_api::Response choose_alone(const SeatId& seat, bool mic) override {
    return sound_alone(seat, mic);
  }
  kr_api::Response end_alone() override;
  // A move of sound alone to `target` among `seats` (in the order the chords go): that computer's
  // sound chosen; for this computer, the same computer's sound asked for again when `target` names
  // it, or the sound alone ended; the answer.
  kr_api::Response move_alone(const kr_core::gate::Target& target,
                              const std::vector<kr_core::gate::SeatChoice>& seats, bool mic,
                              bool by_chord);
  void forget_alone() override { router_.alone_request().reset(); }
  void game_mode_changed() override;
  void listen_changed() override;
  std::string listen_sentence() const override;
  void link_down(const SeatId& peer) override { router_.link_down(peer); }
  void heard_from(const SeatId& sender, std::uint64_t now) override {
    router_.heard_from(sender, now);
  }
  void stop_sound(std::string_view reason) override { router_.stop_sound(true, reason); }
  bool mute_pending() override { return router_.backend().mute_pending(); }

  // The router, for what a test reads of the route.
  const SoundRouter& router() const { return router_; }

 private:
  // SoundOutlets, through the views of the engine.
  std::optional<std::string> send(const SeatId& to,
                                  const kr_core::msg::ControlMessage& message) override;
  std::string seat_name(const SeatId& seat) override { return who_.seat_name(seat); }
  void post(std::string sentence, kr_api::Said said, std::optional<SeatId> seat,
            std::uint64_t now) override;
  const SeatEntry* connected_entry(const SeatId& seat) const override {
    return seats_.connected_entry(seat);
  }
  bool sound_granted(const SeatId& seat) const override { return seats_.sound_granted(seat); }
  std::vector<SeatId> connected_seats() const override { return seats_.connected_seats(); }
  std::optional<SeatId> seat_named(std::string_view name) const override {
    return seats_.seat_named(name);
  }
  std::uint64_t take_epoch() override { return gate_driver_.take_epoch(); }

  // What the engine's state says to the sound at `now`.
  SoundContext sound_context(std::uint64_t now) const;
  // Hands the router this computer's own last input, as the idle watcher last read it.
  void read_local_input();
  void on_audio_frame(const SeatId& sender, const kr_core::msg::AudioFrame& frame);

  // The requests: another computer's sound alone in the headset and stopping it, where the
  // headset listens with its microphone, a computer's volume here, and where sound comes from
  // while no switch carries it.
  kr_api::Response sound_only(const std::string& from);
  kr_api::Response sound_alone(const SeatId& seat, bool mic);
  kr_api::Response sound_stop();
  // These answer once the settings file holds the change (`answer` gets it then).
  using Answer = std::function<void(kr_api::Response)>;
  void audio(const kr_api::Request::Audio& request, Answer answer);
  void peer_volume(const kr_api::Request::PeerVolume& request, Answer answer);
  void sound_follows(const kr_api::Request::SoundFollows& request, Answer answer);
  // A new microphone setting: the running sound takes it up afresh.
  void refresh_mic(bool mic);
  // A name that is this computer's or a paired one's; a paired computer's seat, never this one.
  kr_core::Result<kr_core::id::SeatName, kr_api::Response> own_or_paired_name(
      std::string_view text) const;
  kr_core::Result<SeatId, kr_api::Response> paired_seat(std::string_view text) const;

  Identity& who_;
  Seats& seats_;
  const GateView& gate_view_;
  GateDriver& gate_driver_;
  SettingsStore& settings_;
  ProblemList& problems_;
  const guest::GuestRoute& guest_route_;
  ListenChoices& listen_choices_;
  const LinkTimes& link_times_;
  kr_link::Link& link_;
  // Whether a sound system runs: without one nothing is asked for or told.
  bool has_backend_;
  std::shared_ptr<SoundBackend> backend_;
  kr_core::Platform own_platform_;
  std::shared_ptr<IdleWatch> idle_;
  std::shared_ptr<CaptureCells> cells_;
  SoundRouter router_;
  // When the listener of this computer's sound alone is pinged next.
  std::optional<std::uint64_t> ping_due_;
  // What the last switch carries as sound: whether it carries it, to which computer, and with
  // the microphone; none until the first switch.
  struct SwitchSound {
    bool sound = false;
    SeatId seat;
    bool mic = false;
  };
  std::optional<SwitchSound> switch_sound_;
};

}  // namespace korvaned::engine::sound
