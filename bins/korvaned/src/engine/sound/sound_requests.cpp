// The sound requests: another computer's sound alone in the headset and stopping it, where the
// headset listens with its microphone, a computer's volume here, and where sound comes from
// while no switch carries it, each saving korvaned.toml first and changing the settings in force
// only once that worked; and the status's sound: what the route does now with its problems,
// where the desk listens, and which computers the headset's sound and microphone are with.

#include <fmt/format.h>

#include "engine/log_target.hpp"
#include "engine/requests/done.hpp"
#include "engine/requests/latency.hpp"
#include "engine/requests/seat_words.hpp"
#include "engine/seat_entry.hpp"
#include "engine/sound/sound_part.hpp"
#include "kr_api/request_item.hpp"
#include "kr_api/status.hpp"
#include "kr_rt/log.hpp"
#include "kr_store/settings/changes.hpp"
#include "kr_store/settings/settings.hpp"

namespace korvaned::engine::sound {

namespace {

using kr_api::AudioNow;
using kr_api::Response;
using kr_api::Said;
using kr_core::ListenChoice;
using kr_core::id::SeatName;
using requests::answer_to;
using requests::done;
using requests::no_such_peer;
using requests::not_saved;
using requests::save_then;
using requests::seat_name_arg;

bool not_running(const SoundRoute& route) {
  using Kind = SoundStatus::Kind;
  const Kind k = route.status.kind;
  return k == Kind::PlaysOwn || k == Kind::Elsewhere || k == Kind::Off || k == Kind::Failed;
}

// Whether two listen choices differ in kind or in the computer named.
bool differs(const std::optional<ListenChoice>& a, const std::optional<ListenChoice>& b) {
  return !(a == b);
}

struct StreamProblem {
  std::string code;
  std::string text;
};

// The first of: the stream did not open, its device note.
template <class Stream>
std::optional<StreamProblem> stream_problem(Stream* stream, std::string_view open_code) {
  if (!stream) return std::nullopt;
  if (auto error = stream->check_open()) return StreamProblem{std::string(open_code), *error};
  if (auto note = stream->note()) return StreamProblem{"sound_no_device", *note};
  return std::nullopt;
}

Said said_of(const StreamProblem& p) {
  return Said::make(p.code).with("why", p.text);
}

}  // namespace

bool SoundPart::answer(kr_api::RequestItem& item) {
  using R = kr_api::Request;
  const auto& value = item.request.value;
  std::optional<Response> response;
  if (const auto* s = std::get_if<R::SoundOnly>(&value)) {
    response = sound_only(s->from);
  } else if (std::holds_alternative<R::SoundStop>(value)) {
    response = sound_stop();
  } else if (const auto* a = std::get_if<R::Audio>(&value)) {
    audio(*a, answer_to(std::move(item.reply)));
  } else if (const auto* v = std::get_if<R::PeerVolume>(&value)) {
    peer_volume(*v, answer_to(std::move(item.reply)));
  } else if (const auto* f = std::get_if<R::SoundFollows>(&value)) {
    sound_follows(*f, answer_to(std::move(item.reply)));
  } else {
    return false;
  }
  if (response) (void)item.reply.send(std::move(*response));
  return true;
}

// --- another computer's sound alone ------------------------------------------------------------

kr_core::Result<SeatName, Response> SoundPart::own_or_paired_name(std::string_view text) const {
  auto name = seat_name_arg(text);
  if (!name.ok()) return name;
  if (name.value().view() == who_.own_name()) return name;
  if (seats_.seat_named(name.value().view())) return name;
  return kr_core::Err{no_such_peer(text)};
}

kr_core::Result<SeatId, Response> SoundPart::paired_seat(std::string_view text) const {
  auto name = seat_name_arg(text);
  if (!name.ok()) return kr_core::Err{std::move(name).error()};
  if (name.value().view() != who_.own_name()) {
    if (auto seat = seats_.seat_named(name.value().view())) return *seat;
  }
  return kr_core::Err{no_such_peer(text)};
}

Response SoundPart::sound_alone(const SeatId& seat, bool mic) {
  const std::string name = who_.seat_name(seat);
  const ListenWhere where = listen_where();
  std::optional<Response> refused;
  if (where.kind == ListenWhere::Kind::Seat && where.name != who_.own_name()) {
    refused = Response::failed(
        fmt::format("the desk listens on {}, not on this computer: choose its sound there",
                    where.name),
        Said::make("sound_alone_elsewhere").with("seat", where.name));
  } else if (const SeatEntry* entry = seats_.connected_entry(seat); !entry) {
    refused = Response::failed(fmt::format("{} is not connected; is korvaned running there?", name),
                               Said::make("sound_alone_offline").with("seat", name));
  } else if (!entry->has("audio.alone.v1")) {
    refused = Response::failed(
        fmt::format("{}'s korvane cannot send its sound without the keyboard: install the same "
                    "version there",
                    name),
        Said::make("sound_alone_older").with("seat", name));
  }
  if (refused) {
    kr_rt::log::info(engine::kTarget,
                     fmt::format("sound alone was refused: {}",
                                 std::get<Response::Failed>(refused->value).message));
    return std::move(*refused);
  }
  kr_rt::log::info(engine::kTarget,
                   fmt::format("sound: {}'s sound alone is chosen for the headset", name));
  const auto& route = router_.route();
  if (route && route->role == SoundRole::Listener && route->peer == seat && not_running(*route)) {
    router_.stop_sound(false, "asked again");
  }
  router_.alone_request() = AloneRequest{mic, seat};
  return Response::Done{fmt::format(
      "{}'s sound comes to the headset here; keyboard and mouse stay where they are", name)};
}

std::optional<SeatId> SoundPart::alone_seat() const {
  const auto& alone = router_.alone_request();
  if (!alone) return std::nullopt;
  return alone->seat;
}

Response SoundPart::move_alone(const kr_core::gate::Target& target,
                               const std::vector<kr_core::gate::SeatChoice>& seats, bool mic,
                               bool by_chord) {
  // Another computer's keyboard and mouse here do not keep its sound from being chosen.
  const std::optional<SeatId> current = alone_seat();
  auto chosen = target.resolve(seats, current);
  if (!chosen.ok()) {
    kr_rt::log::info(engine::kTarget,
                     fmt::format("no sound to choose: {}", chosen.error().message()));
    return requests::target_failed(chosen.error());
  }
  if (!chosen.value().is_home()) return choose_alone(chosen.value().seat(), mic);
  // This computer: the same computer's name asks for its sound again; the next computer after
  // the last ends the sound alone.
  if (target.kind() == kr_core::gate::Target::Kind::Seat && current && !by_chord) {
    return choose_alone(*current, mic);
  }
  return end_alone();
}

Response SoundPart::end_alone() {
  auto alone = std::exchange(router_.alone_request(), std::nullopt);
  if (!alone) return Response::Done{"no sound alone was chosen"};
  const std::string name = who_.seat_name(alone->seat);
  kr_rt::log::info(engine::kTarget, fmt::format("sound: {}'s sound alone was stopped", name));
  return Response::Done{fmt::format("{}'s sound alone no longer comes to the headset", name)};
}

Response SoundPart::sound_stop() {
  // The computer whose sound plays in the headset now.
  std::optional<std::string> playing;
  const auto& route = router_.route();
  if (route && route->role == SoundRole::Listener &&
      route->status.kind == SoundStatus::Kind::Playing) {
    std::string name = who_.seat_name(route->peer);
    if (name != who_.own_name()) playing = std::move(name);
  }
  std::optional<std::string> chosen;
  if (auto alone = std::exchange(router_.alone_request(), std::nullopt)) {
    chosen = who_.seat_name(alone->seat);
    kr_rt::log::info(engine::kTarget, fmt::format("sound: {}'s sound alone was stopped", *chosen));
  }
  // Without the sound chosen alone, the sound follows keyboard and mouse again at the next step.
  if (settings_.settings().audio.sound_follows == kr_store::settings::SoundFollowMode::last_input) {
    router_.restart_last_input(who_.now());
  }
  if (!playing && !chosen)
    return Response::Done{"no other computer's sound was playing in the headset"};
  const std::string& name = playing ? *playing : *chosen;
  kr_rt::log::info(engine::kTarget,
                   fmt::format("sound: {}'s sound was stopped in the headset", name));
  return Response::Done{
      fmt::format("{}'s sound no longer comes to the headset; this computer's own plays", name)};
}

Response SoundPart::sound_only(const std::string& from) {
  auto name = own_or_paired_name(from);
  if (!name.ok()) return std::move(name).error();
  if (name.value().view() == who_.own_name()) return sound_stop();
  auto seat = paired_seat(from);
  if (!seat.ok()) return std::move(seat).error();
  return sound_alone(seat.value(), settings_.settings().audio.mic);
}

// --- the sound settings -----------------------------------------------------------------------

void SoundPart::audio(const kr_api::Request::Audio& request, Answer answer) {
  settings_.save_settings([this, request, answer]() -> std::optional<SettingsSave> {
    std::optional<SeatName> seat;
    if (request.seat) {
      auto name = own_or_paired_name(*request.seat);
      if (!name.ok()) {
        answer(std::move(name).error());
        return std::nullopt;
      }
      seat = std::move(name).value();
    }
    const std::optional<ListenChoice> wanted = ListenChoice::from_parts(request.follow, seat);
    // Once the microphone setting stands: the listen choice, saved in turn when it changed.
    auto listen = [this, request, wanted, answer] {
      const auto& audio = settings_.settings().audio;
      if (switch_sound_) {
        switch_sound_->sound = !wanted || wanted->kind() != ListenChoice::Kind::Own;
        switch_sound_->mic = request.mic;
      }
      if (auto& alone = router_.alone_request()) alone->mic = request.mic;
      if (differs(wanted, audio.listen_choice())) return listen_choices_.set_listen(wanted, answer);
      answer(done(listen_text(listen_where(), audio.mic)));
    };
    if (request.mic == settings_.settings().audio.mic) {
      listen();
      return std::nullopt;
    }
    return SettingsSave{
        "the sound settings",
        [mic = request.mic](const auto& path) {
          return kr_store::settings::set_audio_mic(path, mic);
        },
        [this, mic = request.mic, listen, answer](std::optional<words::NotSaved> failed) {
          if (failed) return answer(not_saved(std::move(*failed)));
          refresh_mic(mic);
          listen();
        }};
  });
}

void SoundPart::peer_volume(const kr_api::Request::PeerVolume& request, Answer answer) {
  settings_.save_settings([this, request, answer]() -> std::optional<SettingsSave> {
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
    if (name.value().view() == who_.own_name() || !seats_.seat_named(name.value().view())) {
      answer(no_such_peer(request.name));
      return std::nullopt;
    }
    return save_then(
        "the volume",
        [request, seat = name.value()](const auto& path) {
          return kr_store::settings::set_peer_sound(path, seat, request.muted, request.volume);
        },
        [this, request, seat = name.value()] {
          settings_.settings_to_change().audio.peers[seat] =
              kr_core::PeerSound{request.volume, request.muted};
          const std::string_view shown = seat.view();
          if (request.muted) return done(fmt::format("{}'s sound is muted in this headset", shown));
          return done(fmt::format("{}'s sound plays at {} in this headset", shown,
                                  static_cast<unsigned>(request.volume)));
        },
        answer);
  });
}

void SoundPart::sound_follows(const kr_api::Request::SoundFollows& request, Answer answer) {
  using Mode = kr_store::settings::SoundFollowMode;
  settings_.save_settings([this, mode = request.mode, answer] {
    return save_then(
        "where sound comes from",
        [mode](const auto& path) { return kr_store::settings::set_sound_follows(path, mode); },
        [this, mode] {
          settings_.settings_to_change().audio.sound_follows = mode;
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

// --- the status's sound -----------------------------------------------------------------------

void SoundPart::fill_status(kr_api::Status& out) {
  const auto& audio = settings_.settings().audio;
  kr_api::AudioView& v = out.audio;
  v.mic = audio.mic;
  if (has_backend_) {
    v.no_mic_here = backend_->mic_unsupported(true, true);
    v.muted_here = backend_->speakers_muted();
  }

  const ListenWhere where = listen_where();
  using Where = ListenWhere::Kind;
  v.listen.own = where.kind == Where::Own;
  v.listen.bluetooth = where.kind == Where::Bluetooth;
  if (where.kind == Where::Seat) v.listen.seat = where.name;
  v.listen.chosen = audio.listen_choice().has_value();
  v.follow = where.travels();
  v.seat = v.listen.seat;

  const auto& route = router_.route();
  if (!route) return;
  using Kind = SoundStatus::Kind;
  const SoundStatus& status = route->status;
  const std::string peer = who_.seat_name(route->peer);
  switch (status.kind) {
    case Kind::Asking:
      v.now = AudioNow::Asking{peer};
      return;
    case Kind::PlaysOwn:
      // The headset is on this route's end that plays its own sound.
      v.now = AudioNow::Local{status.text};
      return;
    case Kind::Elsewhere:
      v.now = AudioNow::Elsewhere{status.text};
      return;
    case Kind::Off:
      v.now = AudioNow::NotThere{peer, status.text};
      v.said = status.notice;
      return;
    case Kind::Failed:
      v.now = AudioNow::Failed{status.text};
      v.said = status.notice;
      return;
    case Kind::Playing:
      break;
  }

  // Running: sending this computer's sound, or playing the other computer's here. The main
  // stream carries the sound, the second one the headset's microphone the other way.
  const bool sending = route->role == SoundRole::Source;
  // The microphone is lent while its stream runs: the playback of the other computer's
  // microphone here when sending, this computer's microphone capture when playing.
  const bool lent = sending ? route->playback != nullptr : route->capture != nullptr;
  std::optional<StreamProblem> main;
  std::optional<StreamProblem> second;
  if (sending) {
    main = stream_problem(route->capture.get(), "sound_broke");
    if (lent) second = stream_problem(route->playback.get(), "sound_mic_cannot_arrive");
  } else {
    main = stream_problem(route->playback.get(), "sound_broke");
    if (lent) second = stream_problem(route->capture.get(), "sound_mic_failed");
  }
  if (main) {
    v.now = AudioNow::Failed{main->text};
    v.said = said_of(*main);
    return;
  }
  bool mic = lent;
  std::optional<std::string> mic_note;
  if (second) {
    mic = false;
    mic_note = second->text;
    v.mic_said = said_of(*second);
  } else if (status.notice) {
    mic_note = status.text;
    v.mic_said = status.notice;
  }
  const std::string& own = who_.own_name();
  if (sending) {
    if (route->capture) {
      out.latency.sound_sent = kr_api::SoundSent{peer, route->capture->asked_ms()};
    }
    v.now = AudioNow::Sending{peer, mic, mic_note};
    out.devices.sound_from = own;
    if (lent && !second) out.devices.mic_to = own;
  } else {
    if (route->playback) {
      out.latency.sound = requests::sound_delay(peer, route->playback->stats(),
                                                link_times_.link_us_to(route->peer));
    }
    v.now = AudioNow::Playing{peer, mic, mic_note};
    out.devices.sound_from = peer;
    if (lent && !second) out.devices.mic_to = peer;
  }
}

}  // namespace korvaned::engine::sound
