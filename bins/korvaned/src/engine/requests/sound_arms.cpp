// The sound requests: another computer's sound alone in the headset, and stopping it.

#include <fmt/format.h>

#include <algorithm>

#include "engine/engine.hpp"
#include "engine/log_target.hpp"
#include "engine/requests/arms.hpp"
#include "engine/requests/seat_words.hpp"

namespace korvaned::engine::requests {

namespace {

using kr_api::Response;
using kr_api::Said;
using kr_core::id::SeatName;

bool not_running(const sound::SoundRoute& route) {
  using Kind = sound::SoundStatus::Kind;
  const Kind k = route.status.kind;
  return k == Kind::PlaysOwn || k == Kind::Elsewhere || k == Kind::Off || k == Kind::Failed;
}

}  // namespace

kr_core::Result<SeatName, Response> Arms::own_or_paired_name(const Engine& e,
                                                             std::string_view text) {
  auto name = seat_name_arg(text);
  if (!name.ok()) return name;
  if (name.value().view() == e.parts_.own_name) return name;
  if (e.seat_named(name.value().view())) return name;
  return kr_core::Err{no_such_peer(text)};
}

kr_core::Result<SeatId, Response> Arms::paired_seat(const Engine& e, std::string_view text) {
  auto name = seat_name_arg(text);
  if (!name.ok()) return kr_core::Err{std::move(name).error()};
  if (name.value().view() != e.parts_.own_name) {
    if (auto seat = e.seat_named(name.value().view())) return *seat;
  }
  return kr_core::Err{no_such_peer(text)};
}

Response Arms::sound_alone(Engine& e, const SeatId& seat, bool mic) {
  const std::string name = e.seat_name(seat);
  const sound::ListenWhere where = e.listen_seat();
  std::optional<Response> refused;
  if (where.kind == sound::ListenWhere::Kind::Seat && where.name != e.parts_.own_name) {
    refused = Response::failed(
        fmt::format("the desk listens on {}, not on this computer: choose its sound there",
                    where.name),
        Said::make("sound_alone_elsewhere").with("seat", where.name));
  } else if (const SeatEntry* entry = e.connected_entry(seat); !entry) {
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
    kr_rt::log::info(kTarget, fmt::format("sound alone was refused: {}",
                                          std::get<Response::Failed>(refused->value).message));
    return std::move(*refused);
  }
  kr_rt::log::info(kTarget, fmt::format("sound: {}'s sound alone is chosen for the headset", name));
  const auto& route = e.sound_.route();
  if (route && route->role == sound::SoundRole::Listener && route->peer == seat &&
      not_running(*route)) {
    e.sound_.stop_sound(false, "asked again");
  }
  e.sound_.alone_request() = sound::AloneRequest{mic, seat};
  return Response::Done{fmt::format(
      "{}'s sound comes to the headset here; keyboard and mouse stay where they are", name)};
}

Response Arms::sound_stop(Engine& e) {
  // The computer whose sound plays in the headset now.
  std::optional<std::string> playing;
  const auto& route = e.sound_.route();
  if (route && route->role == sound::SoundRole::Listener &&
      route->status.kind == sound::SoundStatus::Kind::Playing) {
    std::string name = e.seat_name(route->peer);
    if (name != e.parts_.own_name) playing = std::move(name);
  }
  std::optional<std::string> chosen;
  if (auto alone = std::exchange(e.sound_.alone_request(), std::nullopt)) {
    chosen = e.seat_name(alone->seat);
    kr_rt::log::info(kTarget, fmt::format("sound: {}'s sound alone was stopped", *chosen));
  }
  // Without the sound chosen alone, the sound follows keyboard and mouse again at the next step.
  if (e.parts_.settings.audio.sound_follows == kr_store::settings::SoundFollowMode::last_input) {
    e.sound_.restart_last_input(e.now_ms());
  }
  if (!playing && !chosen)
    return Response::Done{"no other computer's sound was playing in the headset"};
  const std::string& name = playing ? *playing : *chosen;
  kr_rt::log::info(kTarget, fmt::format("sound: {}'s sound was stopped in the headset", name));
  return Response::Done{
      fmt::format("{}'s sound no longer comes to the headset; this computer's own plays", name)};
}

Response Arms::sound_only(Engine& e, const std::string& from) {
  auto name = own_or_paired_name(e, from);
  if (!name.ok()) return std::move(name).error();
  if (name.value().view() == e.parts_.own_name) return sound_stop(e);
  auto seat = paired_seat(e, from);
  if (!seat.ok()) return std::move(seat).error();
  return sound_alone(e, seat.value(), e.parts_.settings.audio.mic);
}

}  // namespace korvaned::engine::requests
