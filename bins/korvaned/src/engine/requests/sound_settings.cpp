// The settings of what a switch carries and of the headset: travel, audio, a computer's volume
// here, and where sound comes from while no switch carries it. Each saves korvaned.toml first
// and changes the engine's copy only once that worked.

#include <fmt/format.h>

#include <vector>

#include "engine/desk/desk_choices.hpp"
#include "engine/engine.hpp"
#include "engine/monitor/monitor_handle.hpp"
#include "engine/monitor/monitor_inputs.hpp"
#include "engine/requests/arms.hpp"
#include "engine/requests/done.hpp"
#include "engine/requests/seat_words.hpp"
#include "engine/words.hpp"
#include "kr_store/settings/changes.hpp"

namespace korvaned::engine::requests {

namespace {

using kr_api::Response;
using kr_api::Said;
using kr_core::ListenChoice;

// Why the monitor cannot go along with a switch yet, or none.
std::optional<Response> monitor_refusal(const std::optional<SharedMonitor>& monitor) {
  if (!monitor) return std::nullopt;
  if (const MonitorProblem* problem = monitor->problem()) {
    return Response::failed(
        fmt::format("the monitor cannot travel yet: {}; set it up in Settings, Monitor",
                    problem->sentence),
        problem->said);
  }
  std::optional<Said> said = words::unconfirmed_notice(*monitor);
  if (!said) return std::nullopt;
  return Response::failed(
      fmt::format("the monitor cannot travel yet: the input of {} is not confirmed; press Test "
                  "by each in Settings, Monitor",
                  fmt::join(unconfirmed_names(*monitor), ", ")),
      std::move(*said));
}

// Whether two listen choices differ in kind or in the computer named.
bool differs(const std::optional<ListenChoice>& a, const std::optional<ListenChoice>& b) {
  return !(a == b);
}

}  // namespace

std::string Arms::travel_text(const kr_api::Travel& t) {
  if (!t.keyboard && !t.mouse) {
    if (t.sound) {
      return t.mic ? "only the sound to the headset, and the headset's microphone back"
                   : "only the sound to the headset";
    }
    return t.monitor ? "only the monitor"
                     : "nothing: turn on the keyboard, the mouse, sound or the monitor";
  }
  std::vector<std::string_view> parts;
  if (t.keyboard && t.mouse) {
    parts.emplace_back("keyboard and mouse");
  } else {
    parts.emplace_back(t.keyboard ? "the keyboard" : "the mouse");
  }
  if (t.monitor) parts.emplace_back("the monitor");
  if (t.sound) parts.emplace_back("the sound");
  if (t.sound && t.mic) parts.emplace_back("the headset's microphone");
  if (parts.size() == 1) return std::string(parts.front());
  std::vector<std::string_view> head(parts.begin(), parts.end() - 1);
  return fmt::format("{}, and {}", fmt::join(head, ", "), parts.back());
}

void Arms::refresh_mic(Engine& e, bool mic) {
  e.parts_.settings.audio.mic = mic;
  // The router reads the settings afresh at each step; what failed before may work now.
  e.sound_.forget_failures();
  const auto& route = e.sound_.route();
  if (route && route->role == sound::SoundRole::Listener) {
    e.sound_.stop_sound(true, "the settings changed");
  }
}

void Arms::travel(Engine& e, const kr_api::Travel& t, Answer answer) {
  e.save_settings([&e, t, answer]() -> std::optional<SettingsSave> {
    if (t.monitor) {
      if (auto refused = monitor_refusal(e.monitor_->shared())) {
        answer(std::move(*refused));
        return std::nullopt;
      }
    }
    auto then = [&e, t, answer](std::optional<words::NotSaved> failed) {
      if (failed) return answer(not_saved(std::move(*failed)));
      auto& s = e.parts_.settings;
      s.travel.keyboard = t.keyboard;
      s.travel.mouse = t.mouse;
      s.monitor.follow = t.monitor;
      e.monitor_->set_follow(t.monitor);
      if (t.mic != s.audio.mic) refresh_mic(e, t.mic);
      if (e.switch_sound_) {
        e.switch_sound_->sound = t.sound;
        e.switch_sound_->mic = t.mic;
      }
      if (auto& alone = e.sound_.alone_request()) alone->mic = t.mic;

      const kr_store::settings::ListenUpdate update =
          kr_store::settings::listen_from_request(s.audio, t.sound);
      if (!update.changed) return answer(done(fmt::format("a switch moves {}", travel_text(t))));
      e.desk_choices_->set_listen(update.listen, [t, answer](Response listened) {
        if (std::holds_alternative<Response::Failed>(listened.value)) {
          return answer(std::move(listened));
        }
        answer(done(fmt::format("a switch moves {}", travel_text(t))));
      });
    };
    return SettingsSave{"what a switch moves",
                        [t](const auto& path) {
                          return kr_store::settings::set_travel(
                              path,
                              kr_core::Travel{t.keyboard, t.mouse, t.sound, t.mic, t.monitor});
                        },
                        std::move(then)};
  });
}

void Arms::audio(Engine& e, const kr_api::Request::Audio& request, Answer answer) {
  e.save_settings([&e, request, answer]() -> std::optional<SettingsSave> {
    std::optional<kr_core::id::SeatName> seat;
    if (request.seat) {
      auto name = own_or_paired_name(e, *request.seat);
      if (!name.ok()) {
        answer(std::move(name).error());
        return std::nullopt;
      }
      seat = std::move(name).value();
    }
    const std::optional<ListenChoice> wanted = ListenChoice::from_parts(request.follow, seat);
    // Once the microphone setting stands: the listen choice, saved in turn when it changed.
    auto listen = [&e, request, wanted, answer] {
      const auto& audio = e.parts_.settings.audio;
      if (e.switch_sound_) {
        e.switch_sound_->sound = !wanted || wanted->kind() != ListenChoice::Kind::Own;
        e.switch_sound_->mic = request.mic;
      }
      if (auto& alone = e.sound_.alone_request()) alone->mic = request.mic;
      if (differs(wanted, audio.listen_choice()))
        return e.desk_choices_->set_listen(wanted, answer);
      answer(done(sound::listen_text(e.listen_seat(), audio.mic)));
    };
    if (request.mic == e.parts_.settings.audio.mic) {
      listen();
      return std::nullopt;
    }
    return SettingsSave{
        "the sound settings",
        [mic = request.mic](const auto& path) {
          return kr_store::settings::set_audio_mic(path, mic);
        },
        [&e, mic = request.mic, listen, answer](std::optional<words::NotSaved> failed) {
          if (failed) return answer(not_saved(std::move(*failed)));
          refresh_mic(e, mic);
          listen();
        }};
  });
}

void Arms::peer_volume(Engine& e, const kr_api::Request::PeerVolume& request, Answer answer) {
  e.save_settings([&e, request, answer]() -> std::optional<SettingsSave> {
    if (request.volume > kr_core::PeerSound::kFullVolume) {
      answer(Response::failed(
          fmt::format("a volume is 0 to 100, not {}", static_cast<unsigned>(request.volume))));
      return std::nullopt;
    }
    auto name = seat_name_arg(request.name);
    if (!name.ok()) {
      answer(std::move(name).error());
      return std::nullopt;
    }
    if (name.value().view() == e.parts_.own_name || !e.seat_named(name.value().view())) {
      answer(no_such_peer(request.name));
      return std::nullopt;
    }
    return save_then(
        "the volume",
        [request, seat = name.value()](const auto& path) {
          return kr_store::settings::set_peer_sound(path, seat, request.muted, request.volume);
        },
        [&e, request, seat = name.value()] {
          e.parts_.settings.audio.peers[seat] = kr_core::PeerSound{request.volume, request.muted};
          const std::string_view shown = seat.view();
          if (request.muted) return done(fmt::format("{}'s sound is muted in this headset", shown));
          return done(fmt::format("{}'s sound plays at {} in this headset", shown,
                                  static_cast<unsigned>(request.volume)));
        },
        answer);
  });
}

void Arms::sound_follows(Engine& e, const kr_api::Request::SoundFollows& request, Answer answer) {
  using Mode = kr_store::settings::SoundFollowMode;
  e.save_settings([&e, mode = request.mode, answer] {
    return save_then(
        "where sound comes from",
        [mode](const auto& path) { return kr_store::settings::set_sound_follows(path, mode); },
        [&e, mode] {
          e.parts_.settings.audio.sound_follows = mode;
          if (mode == Mode::last_input) {
            return done(
                "sound comes to the headset from the computer used last, while no switch carries "
                "it");
          }
          return done("sound comes to the headset with a switch, or when chosen alone");
        },
        answer);
  });
}

}  // namespace korvaned::engine::requests
