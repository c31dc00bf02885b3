#include "engine/engine.hpp"

namespace korvaned::engine {

namespace {

namespace msg = kr_core::msg;
using Where = sound::ListenWhere;

// Hands the sound this computer's own last input, as the idle watcher last read it, and lets
// its activity watch keep that watcher sampling.
void read_local_input(const std::shared_ptr<IdleWatch>& idle, sound::SoundRouter& sound) {
  sound.activity_watch().attach(idle);
  if (!idle) return;
  if (auto at = idle->last_input_ms()) sound.note_local_activity(*at);
}

}  // namespace

sound::ListenWhere Engine::listen_seat() const {
  const auto choice = parts_.settings.audio.listen_choice();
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
  if (parts_.own_platform == kr_core::Platform::Windows) best = parts_.own_name;
  {
    std::shared_lock lock(parts_.roster->lock);
    for (const auto& peer : parts_.roster->roster.peers) {
      if (peer.platform != kr_core::Platform::Windows) continue;
      std::string name(peer.name.view());
      // Byte order; a name that begins another comes first.
      if (!best || name < *best) best = std::move(name);
    }
  }
  if (best) return Where{Where::Kind::Seat, std::move(*best)};
  return Where{};
}

sound::SoundContext Engine::sound_context(std::uint64_t now) const {
  sound::SoundContext ctx;
  ctx.now = now;
  ctx.listen = listen_seat();
  if (auto target = aimed_seat(gate_.phase);
      target && parts_.gate_word->load().kind == kr_core::gate::GatePosition::Remote) {
    ctx.aim = sound::SoundContext::Aim{*target, gate_.epoch, std::nullopt, std::nullopt};
    // The switch to that computer says whether sound goes along, and its microphone.
    if (switch_sound_ && switch_sound_->seat == *target) {
      ctx.aim->travel_sound = switch_sound_->sound;
      ctx.aim->travel_mic = switch_sound_->sound && switch_sound_->mic;
    }
  }
  ctx.gate_home = gate_home();
  const guest::GuestRoute& route = guest_.route();
  if (route.state != guest::RouteState::Vacant) {
    ctx.guest =
        sound::SoundContext::Guest{route.seat, route.epoch, route.keyboard_on || route.pointer_on};
  }
  ctx.mic_setting = parts_.settings.audio.mic;
  ctx.follows_last_input =
      parts_.settings.audio.sound_follows == kr_store::settings::SoundFollowMode::last_input;
  ctx.game = parts_.settings.game.mode;
  ctx.playout_mode = parts_.settings.game.adaptive ? 1 : 0;
  return ctx;
}

kr_api::Travel Engine::default_travel() const {
  const auto& s = parts_.settings;
  const bool sound = listen_seat().travels();
  return kr_api::Travel{s.travel.keyboard, s.travel.mouse, sound, sound && s.audio.mic,
                        s.monitor.follow};
}

void Engine::sound_step(std::uint64_t now) {
  read_local_input(parts_.idle, sound_);
  // Without a sound system nothing is asked for or told; a peer that asks is answered why not.
  if (!parts_.sound) return;
  const sound::SoundContext ctx = sound_context(now);
  sound_.ask_activity(ctx);
  sound_.step(ctx);
  // While this computer sends its own sound alone, its listener is pinged once a second so its
  // answers show it still listens; the route's own pings do that when it is the route's seat.
  const auto& r = sound_.route();
  if (!r || r->role != sound::SoundRole::Source || !r->alone ||
      r->status.kind != sound::SoundStatus::Kind::Playing) {
    sound_ping_due_.reset();
    return;
  }
  if (aimed_seat(gate_.phase) == r->peer) return;
  if (sound_ping_due_ && now < *sound_ping_due_) return;
  sound_ping_due_ = now + kSoundPingMs;
  kr_link::OtherDatagram ping;
  ping.wide = (now & 0xffffffffULL) << 32;
  ping.first = 1;
  const std::uint8_t capture = parts_.cells->health.load(std::memory_order_relaxed);
  ping.second = capture >= 4 ? 0 : capture;
  (void)parts_.link->send_datagram(r->peer, ping);
}

bool Engine::on_sound_message(const SeatId& sender, const msg::ControlMessage& message) {
  if (const auto* m = message.as<msg::AudioStart>()) {
    sound_.on_audio_start(sender, *m, sound_context(now_ms()));
  } else if (const auto* m = message.as<msg::AudioState>()) {
    sound_.on_audio_state(sender, *m, sound_context(now_ms()));
  } else if (const auto* m = message.as<msg::AudioStop>()) {
    sound_.on_audio_stop(sender, *m);
  } else if (const auto* m = message.as<msg::InUse>()) {
    sound_.on_in_use(sender, *m);
  } else if (message.as<msg::IdleAsk>()) {
    read_local_input(parts_.idle, sound_);
    sound_.on_idle_ask(sender, now_ms());
  } else if (const auto* m = message.as<msg::Idle>()) {
    sound_.on_idle(sender, *m, now_ms());
  } else {
    return false;
  }
  return true;
}

void Engine::on_audio_frame(const SeatId& sender, const msg::AudioFrame& frame) {
  std::optional<kr_core::PeerSound> setting;
  const auto& r = sound_.route();
  if (r && r->seat_name) setting = parts_.settings.audio.peer_sound(*r->seat_name);
  sound_.on_frame(sender, frame, setting);
}

const SeatEntry* Engine::connected_entry(const SeatId& seat) const {
  auto it = seats_.find(seat);
  return it == seats_.end() ? nullptr : &it->second;
}

void Engine::game_mode_changed() {
  // A sound heard from another computer plays from a buffer sized for the old mode: it ends,
  // and the next step asks for it again with the new one. A sound sent from here goes on.
  if (const auto& route = sound_.route(); route && route->role == sound::SoundRole::Listener) {
    sound_.stop_sound(true, "game mode changed");
  }
}

void Engine::listen_changed() {
  // A sound alone asked for takes the microphone as the settings now say.
  if (auto& alone = sound_.alone_request()) alone->mic = parts_.settings.audio.mic;
}

std::string Engine::listen_sentence() const {
  return sound::listen_text(listen_seat(), parts_.settings.audio.mic);
}

std::vector<SeatId> Engine::connected_seats() const {
  std::vector<SeatId> out;
  for (const auto& entry : seats_) out.push_back(entry.first);
  return out;
}

bool Engine::sound_granted(const SeatId& seat) const {
  std::shared_lock lock(parts_.roster->lock);
  for (const auto& peer : parts_.roster->roster.peers) {
    if (peer.id == seat) return peer.grants.sound;
  }
  return false;
}

std::optional<SeatId> Engine::seat_named(std::string_view name) const {
  std::shared_lock lock(parts_.roster->lock);
  for (const auto& peer : parts_.roster->roster.peers) {
    if (peer.name.view() == name) return peer.id;
  }
  return std::nullopt;
}

std::uint64_t Engine::take_epoch() {
  return gate_.next_epoch++;
}

}  // namespace korvaned::engine
