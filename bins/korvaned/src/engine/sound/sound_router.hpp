#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/ports/sound.hpp"
#include "engine/sound/activity_watch.hpp"
#include "engine/sound/sound_state.hpp"
#include "kr_core/msg/audio_frame.hpp"
#include "kr_core/msg/session_kinds.hpp"
#include "kr_core/peer_sound.hpp"

namespace korvaned::engine::sound {

// The engine's sound: at most one route at a time, the messages that start, answer and stop it,
// the step that decides which computer this one should hear, and the route's upkeep. Runs on
// the engine task only.
class SoundRouter {
 public:
  SoundRouter(SoundOutlets& outlets, std::shared_ptr<SoundBackend> backend,
              std::shared_ptr<const kr_rt::Clock> clock, std::shared_ptr<kr_link::Link> link,
              SeatId own_id, std::string own_name);

  // The periodic sound step.
  void step(const SoundContext& ctx);
  // Ends the current route (nothing without one); `tell`: its peer hears AudioStop.
  void stop_sound(bool tell, std::string_view reason);

  void on_audio_start(const SeatId& sender, const kr_core::msg::AudioStart& m,
                      const SoundContext& ctx);
  void on_audio_state(const SeatId& sender, const kr_core::msg::AudioState& m,
                      const SoundContext& ctx);
  void on_audio_stop(const SeatId& sender, const kr_core::msg::AudioStop& m);
  void on_in_use(const SeatId& sender, const kr_core::msg::InUse& m);
  // An audio frame from `sender`: pushed to the route's playback when it belongs to it, the
  // peer's own sound at its volume here.
  void on_frame(const SeatId& sender, const kr_core::msg::AudioFrame& frame,
                const std::optional<kr_core::PeerSound>& setting);
  // The questions when a peer was last used, while the sound follows the last input; another
  // computer's question and answer.
  void ask_activity(const SoundContext& ctx);
  void on_idle_ask(const SeatId& sender, std::uint64_t now);
  void on_idle(const SeatId& sender, const kr_core::msg::Idle& m, std::uint64_t now);
  // This computer's own latest input, as the idle watcher saw it.
  void note_local_activity(std::uint64_t at);
  // Input before `now` no longer counts, and the sound's choice is this computer again.
  void restart_last_input(std::uint64_t now);
  ActivityWatch& activity_watch() { return watch_; }
  const std::map<SeatId, std::uint64_t>& last_used() const { return last_used_; }
  // An answer to a ping came from `sender`.
  void heard_from(const SeatId& sender, std::uint64_t now);
  // The link to `peer` went down.
  void link_down(const SeatId& peer);

  SoundBackend& backend() { return *backend_; }
  const std::optional<SoundRoute>& route() const { return route_; }
  const std::optional<SoundFailures>& failures() const { return failures_; }
  const std::optional<ListenWhere>& listen_now() const { return listen_now_; }
  const std::map<SeatId, InUseRecord>& in_use() const { return in_use_; }
  std::optional<AloneRequest>& alone_request() { return alone_request_; }
  const std::optional<AloneRequest>& alone_request() const { return alone_request_; }
  // Forgets the failures of earlier attempts, so the next one is asked at once.
  void forget_failures() { failures_.reset(); }
  bool listens_here() const { return listen_now_ && listen_now_->is_seat(own_name_); }

 private:
  struct Wish {
    bool alone = false;
    SeatId peer;
    bool mic = false;
    std::uint64_t generation = 0;
    bool capable = false;
  };
  void listening_changed(const SoundContext& ctx);
  void tell_in_use(const SoundContext& ctx);
  std::optional<Wish> alone_request_wish(const SoundContext& ctx);
  std::optional<Wish> wish(const SoundContext& ctx);
  bool wants_peer_activity(const SoundContext& ctx) const;
  std::optional<Wish> last_used_wish(const SoundContext& ctx);
  void end_unwanted(const SoundContext& ctx, const std::optional<Wish>& wish);
  void start(const SoundContext& ctx, const Wish& wish);
  void ask(bool alone, const SeatId& peer, std::uint64_t epoch, std::string name, bool mic);
  void upkeep(std::uint64_t now);
  void upkeep_source_failed();
  void upkeep_playing(std::uint64_t now);
  void upkeep_listener_failed(std::uint64_t now);
  void schedule_retry(std::uint64_t now);
  void mic_news();
  void tell_failure(const std::string& text);
  void answer(const SeatId& to, std::uint64_t epoch, Reply reply, bool mic, std::string detail);
  std::shared_ptr<FrameSink> sender(const SeatId& peer, std::uint64_t epoch, bool microphone);

  SoundOutlets& outlets_;
  std::shared_ptr<SoundBackend> backend_;
  std::shared_ptr<const kr_rt::Clock> clock_;
  std::shared_ptr<kr_link::Link> link_;
  SeatId own_id_;
  std::string own_name_;

  std::optional<SoundRoute> route_;
  std::optional<SoundFailures> failures_;
  std::optional<ListenWhere> listen_now_;
  std::map<SeatId, std::uint64_t> alone_epochs_;
  // The microphone flag of the last AudioState seen while playing.
  bool last_mic_ = false;
  std::optional<AloneRequest> alone_request_;
  std::map<SeatId, InUseRecord> in_use_;
  std::uint64_t in_use_seq_ = 0;
  // The InUse last told: the listening computer told.
  std::optional<SeatId> in_use_told_;
  // Last use: when each peer was last used, the questions sent and the answers given, this
  // computer's latest input, since when input counts, and the computer chosen (none: this one).
  std::map<SeatId, std::uint64_t> last_used_;
  std::map<SeatId, std::uint64_t> activity_sent_;
  std::map<SeatId, std::uint64_t> idle_answered_;
  std::optional<std::uint64_t> local_activity_;
  std::uint64_t last_input_from_ = 0;
  std::optional<SeatId> chosen_;
  std::uint64_t activity_tick_ = 0;
  ActivityWatch watch_;
};

}  // namespace korvaned::engine::sound
