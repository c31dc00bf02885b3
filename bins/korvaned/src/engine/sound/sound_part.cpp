// The sound part: what the router is told at each step, the sound's messages and frames, and the
// ping of the computer this one sends its sound alone to.

#include "engine/sound/sound_part.hpp"

#include <mutex>
#include <shared_mutex>

#include "engine/guest/guest_route.hpp"
#include "engine/pointer_pace.hpp"
#include "engine/ports/capture.hpp"
#include "engine/ports/idle.hpp"
#include "engine/ports/no_sound.hpp"
#include "engine/problems.hpp"
#include "engine/route_ping.hpp"
#include "kr_core/gate/gate.hpp"
#include "kr_core/gate/phase.hpp"
#include "kr_link/link.hpp"
#include "kr_store/roster.hpp"
#include "kr_store/roster_writer.hpp"
#include "kr_store/settings/settings.hpp"

namespace korvaned::engine::sound {

namespace {

namespace msg = kr_core::msg;
using Where = ListenWhere;

// The computer this one sends its sound alone to is pinged this often.
constexpr std::uint64_t kSoundPingMs = 1000;

}  // namespace

SoundPart::SoundPart(Identity& who, Seats& seats, const GateView& gate_view,
                     GateDriver& gate_driver, SettingsStore& settings, ProblemList& problems,
                     const guest::GuestRoute& guest_route, ListenChoices& listen_choices,
                     const LinkTimes& link_times, SoundParts parts)
    : who_(who),
      seats_(seats),
      gate_view_(gate_view),
      gate_driver_(gate_driver),
      settings_(settings),
      problems_(problems),
      guest_route_(guest_route),
      listen_choices_(listen_choices),
      link_times_(link_times),
      link_(*parts.link),
      has_backend_(parts.backend != nullptr),
      backend_(parts.backend),
      own_platform_(parts.own_platform),
      idle_(std::move(parts.idle)),
      cells_(std::move(parts.cells)),
      router_(*this, parts.backend ? parts.backend : std::make_shared<NoSound>(), parts.clock,
              parts.link, parts.own_id, who.own_name()) {}

ListenWhere SoundPart::listen_where() const {
  const auto& settings = settings_.settings();
  const auto choice = settings.audio.listen_choice();
  if (choice) {
    switch (choice->kind()) {
      case kr_core::ListenChoice::Kind::Own:
        return Where{Where::Kind::Own, {}};
      case kr_core::ListenChoice::Kind::Bluetooth:
        return Where{Where::Kind::Bluetooth, {}};
      case kr_core::ListenChoice::Kind::Seat:
        return Where{Where::Kind::Seat, std::string(choice->seat_name()->view())};
    }
  }
  // Nobody chose: the desk listens on the Windows computer with the smallest name, if any.
  std::optional<std::string> best;
  if (own_platform_ == kr_core::Platform::Windows) best = who_.own_name();
  {
    kr_store::SharedRoster& roster = seats_.roster();
    std::shared_lock lock(roster.lock);
    for (const auto& peer : roster.roster.peers) {
      if (peer.platform != kr_core::Platform::Windows) continue;
      std::string name(peer.name.view());
      // Byte order; a name that begins another comes first.
      if (!best || name < *best) best = std::move(name);
    }
  }
  if (best) return Where{Where::Kind::Seat, std::move(*best)};
  return Where{};
}

SoundContext SoundPart::sound_context(std::uint64_t now) const {
  const kr_core::gate::Gate& gate = gate_view_.gate();
  const auto& settings = settings_.settings();
  SoundContext ctx;
  ctx.now = now;
  ctx.listen = listen_where();
  if (auto target = kr_core::gate::aimed_seat(gate.phase); target && gate_view_.input_away()) {
    ctx.aim = SoundContext::Aim{*target, gate.epoch, std::nullopt, std::nullopt};
    // The switch to that computer says whether sound goes along, and its microphone.
    if (switch_sound_ && switch_sound_->seat == *target) {
      ctx.aim->travel_sound = switch_sound_->sound;
      ctx.aim->travel_mic = switch_sound_->sound && switch_sound_->mic;
    }
  }
  ctx.gate_home = std::holds_alternative<kr_core::gate::phase::Idle>(gate.phase);
  const guest::GuestRoute& route = guest_route_;
  if (route.state != guest::RouteState::Vacant) {
    ctx.guest = SoundContext::Guest{route.seat, route.epoch, route.keyboard_on || route.pointer_on};
  }
  ctx.mic_setting = settings.audio.mic;
  ctx.follows_last_input =
      settings.audio.sound_follows == kr_store::settings::SoundFollowMode::last_input;
  ctx.game = settings.game.mode;
  ctx.playout_mode = settings.game.adaptive ? 1 : 0;
  return ctx;
}

void SoundPart::read_local_input() {
  router_.activity_watch().attach(idle_);
  if (!idle_) return;
  if (auto at = idle_->last_input_ms()) router_.note_local_activity(*at);
}

void SoundPart::step_sound(std::uint64_t now) {
  read_local_input();
  // Without a sound system nothing is asked for or told; a peer that asks is answered why not.
  if (!has_backend_) return;
  const SoundContext ctx = sound_context(now);
  router_.ask_activity(ctx);
  router_.step(ctx);
  // While this computer sends its own sound alone, its listener is pinged once a second so its
  // answers show it still listens; the route's own pings do that when it is the route's seat.
  const auto& r = router_.route();
  if (!r || r->role != SoundRole::Source || !r->alone ||
      r->status.kind != SoundStatus::Kind::Playing) {
    ping_due_.reset();
    return;
  }
  if (kr_core::gate::aimed_seat(gate_view_.gate().phase) == r->peer) return;
  if (ping_due_ && now < *ping_due_) return;
  ping_due_ = now + kSoundPingMs;
  RoutePing ping;
  ping.sent_ms = static_cast<std::uint32_t>(now);
  ping.guest = GuestCode::NoGuest;
  ping.capture = cells_->read_health();
  (void)link_.send_datagram(r->peer, encode_route_datagram(ping));
}

bool SoundPart::sounding() const {
  const auto& route = router_.route();
  using Kind = SoundStatus::Kind;
  return route && (route->status.kind == Kind::Asking || route->status.kind == Kind::Playing);
}

void SoundPart::switch_carries(bool sound, const SeatId& seat, bool mic) {
  switch_sound_ = SwitchSound{sound, seat, mic};
}

void SoundPart::switch_still_carries(bool sound, const SeatId& seat, bool mic) {
  if (switch_sound_ && switch_sound_->sound == sound && switch_sound_->seat == seat &&
      switch_sound_->mic == mic) {
    return;
  }
  switch_sound_ = SwitchSound{sound, seat, mic};
  router_.stop_sound(true, "the switch changed what it carries");
}

void SoundPart::travel_set(bool sound, bool mic) {
  if (mic != settings_.settings().audio.mic) refresh_mic(mic);
  if (switch_sound_) {
    switch_sound_->sound = sound;
    switch_sound_->mic = mic;
  }
  if (auto& alone = router_.alone_request()) alone->mic = mic;
}

void SoundPart::refresh_mic(bool mic) {
  settings_.settings_to_change().audio.mic = mic;
  // The router reads the settings afresh at each step; what failed before may work now.
  router_.forget_failures();
  const auto& route = router_.route();
  if (route && route->role == SoundRole::Listener) {
    router_.stop_sound(true, "the settings changed");
  }
}

void SoundPart::playback_hint(const PaceVerdict* verdict, std::uint64_t now) {
  const auto& route = router_.route();
  if (!route || route->role != SoundRole::Listener || !route->playback) return;
  // Fresh means noted at most the verdict's keeping time ago.
  const bool steady = verdict && verdict->steady && verdict->peer == route->peer &&
                      now >= verdict->at_ms && now - verdict->at_ms <= kVerdictKeepMs;
  route->playback->set_game(steady);
}

void SoundPart::game_mode_changed() {
  // A sound heard from another computer plays from a buffer sized for the old mode: it ends,
  // and the next step asks for it again with the new one. A sound sent from here goes on.
  if (const auto& route = router_.route(); route && route->role == SoundRole::Listener) {
    router_.stop_sound(true, "game mode changed");
  }
}

std::string SoundPart::listen_sentence() const {
  return listen_text(listen_where(), settings_.settings().audio.mic);
}

void SoundPart::listen_changed() {
  // A sound alone asked for takes the microphone as the settings now say.
  if (auto& alone = router_.alone_request()) alone->mic = settings_.settings().audio.mic;
}

bool SoundPart::on_peer_message(const SeatId& sender, const msg::ControlMessage& message) {
  if (const auto* m = message.as<msg::AudioStart>()) {
    router_.on_audio_start(sender, *m, sound_context(who_.now()));
  } else if (const auto* m = message.as<msg::AudioState>()) {
    router_.on_audio_state(sender, *m, sound_context(who_.now()));
  } else if (const auto* m = message.as<msg::AudioStop>()) {
    router_.on_audio_stop(sender, *m);
  } else if (const auto* m = message.as<msg::InUse>()) {
    router_.on_in_use(sender, *m);
  } else if (message.as<msg::IdleAsk>()) {
    read_local_input();
    router_.on_idle_ask(sender, who_.now());
  } else if (const auto* m = message.as<msg::Idle>()) {
    router_.on_idle(sender, *m, who_.now());
  } else {
    return false;
  }
  return true;
}

bool SoundPart::on_link_event(kr_link::LinkEvent& event) {
  const auto* audio = std::get_if<kr_link::event::Audio>(&event);
  if (!audio) return false;
  on_audio_frame(audio->peer, audio->frame);
  return true;
}

void SoundPart::on_audio_frame(const SeatId& sender, const msg::AudioFrame& frame) {
  std::optional<kr_core::PeerSound> setting;
  const auto& r = router_.route();
  if (r && r->seat_name) setting = settings_.settings().audio.peer_sound(*r->seat_name);
  router_.on_frame(sender, frame, setting);
}

std::optional<std::string> SoundPart::send(const SeatId& to, const msg::ControlMessage& message) {
  auto sent = link_.send(to, message);
  if (sent.ok()) return std::nullopt;
  return sent.error().message();
}

void SoundPart::post(std::string sentence, kr_api::Said said, std::optional<SeatId> seat,
                     std::uint64_t now) {
  problems_.note(std::move(sentence), std::move(said), now, seat);
}

}  // namespace korvaned::engine::sound
