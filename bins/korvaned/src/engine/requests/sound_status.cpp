// The status's sound: what the sound route does now with its problems, where the desk
// listens, and which computers the headset's sound and microphone are with.

#include <fmt/format.h>

#include "engine/engine.hpp"
#include "engine/requests/arms.hpp"

namespace korvaned::engine::requests {

namespace {

using kr_api::AudioNow;
using kr_api::Said;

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

void Arms::sound_status(Engine& e, kr_api::Status& out) {
  const EngineParts& parts = e.parts_;
  const auto& audio = parts.settings.audio;
  kr_api::AudioView& v = out.audio;
  v.mic = audio.mic;
  if (parts.sound) {
    v.no_mic_here = parts.sound->mic_unsupported(true, true);
    v.muted_here = parts.sound->speakers_muted();
  }

  const sound::ListenWhere where = e.listen_seat();
  using Where = sound::ListenWhere::Kind;
  v.listen.own = where.kind == Where::Own;
  v.listen.bluetooth = where.kind == Where::Bluetooth;
  if (where.kind == Where::Seat) v.listen.seat = where.name;
  v.listen.chosen = audio.listen_choice().has_value();
  v.follow = where.travels();
  v.seat = v.listen.seat;

  const auto& route = e.sound_.route();
  if (!route) return;
  using Kind = sound::SoundStatus::Kind;
  const sound::SoundStatus& status = route->status;
  const std::string peer = e.seat_name(route->peer);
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
  const bool sending = route->role == sound::SoundRole::Source;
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
  if (sending) {
    v.now = AudioNow::Sending{peer, mic, mic_note};
    out.devices.sound_from = parts.own_name;
    if (lent && !second) out.devices.mic_to = parts.own_name;
  } else {
    v.now = AudioNow::Playing{peer, mic, mic_note};
    out.devices.sound_from = peer;
    if (lent && !second) out.devices.mic_to = peer;
  }
}

}  // namespace korvaned::engine::requests
