// Where the desk listens: saved with the wall-clock time it was chosen at, told to the
// computers that may have this computer's sound, and taken from them when theirs is newer.

#include <fmt/format.h>

#include "engine/desk/desk_time.hpp"
#include "engine/engine.hpp"
#include "engine/features.hpp"
#include "kr_rt/log.hpp"
#include "kr_store/settings/changes.hpp"

namespace korvaned::engine {
namespace {

constexpr std::string_view kTarget = "korvaned::engine::listen";

using kr_core::ListenChoice;

std::string told_where(const std::optional<ListenChoice>& choice) {
  if (!choice) return "where nobody chose";
  switch (choice->kind()) {
    case ListenChoice::Kind::Own:
      return "on each computer's own";
    case ListenChoice::Kind::Bluetooth:
      return "through the Bluetooth headset that moves";
    case ListenChoice::Kind::Seat:
      break;
  }
  return fmt::format("on {}", choice->seat_name()->view());
}

}  // namespace

std::optional<words::NotSaved> Engine::save_listen(const std::optional<ListenChoice>& choice,
                                                   std::uint64_t at) {
  if (parts_.settings_path) {
    auto saved = kr_store::settings::set_listen(*parts_.settings_path, choice, at);
    if (!saved.ok()) return words::settings_not_saved("where the desk listens", saved.error());
    if (saved.value().damage) {
      kr_rt::log::warn(kTarget, saved.value().damage->message(*parts_.settings_path));
    }
  }
  apply_listen(choice, at);
  return std::nullopt;
}

void Engine::apply_listen(const std::optional<ListenChoice>& choice, std::uint64_t at) {
  auto& audio = parts_.settings.audio;
  audio.listen = choice;
  audio.listen_at = at;
  if (!choice) {
    audio.follow = true;
    audio.seat.reset();
  }
  // A sound alone asked for takes the microphone as the settings now say.
  if (auto& alone = sound_.alone_request()) alone->mic = audio.mic;
}

void Engine::tell_listen(const SeatId& to, const std::optional<ListenChoice>& choice,
                         std::uint64_t at) {
  auto sent = parts_.link->send(to, kr_core::msg::Listen{choice, at});
  if (!sent.ok()) {
    kr_rt::log::debug(kTarget, fmt::format("where the desk listens could not be told to {}: {}",
                                           seat_name(to), sent.error().message()));
  }
}

std::vector<SeatId> Engine::listen_recipients(const std::optional<SeatId>& except) const {
  std::vector<SeatId> out = seats_with(features::kListen, except);
  std::erase_if(out, [&](const SeatId& id) { return !sound_granted(id); });
  return out;
}

void Engine::tell_listen_all(const std::optional<ListenChoice>& choice, std::uint64_t at,
                             const std::optional<SeatId>& except) {
  for (const SeatId& id : listen_recipients(except)) tell_listen(id, choice, at);
}

kr_core::ListenState Engine::local_listen() const {
  const auto& audio = parts_.settings.audio;
  return kr_core::ListenState{audio.listen_choice(),
                              desk::counted_time(audio.listen_at, wall_ms())};
}

void Engine::on_listen_message(const SeatId& sender, const kr_core::msg::Listen& told) {
  const std::string name = seat_name(sender);
  const std::uint64_t now = now_ms();
  if (!sound_granted(sender)) {
    told_.line("listen not granted " + name, kr_rt::log::Level::info,
               fmt::format("{} said where the desk listens, and is not granted this computer's "
                           "sound; ignored",
                           name),
               now, kTarget);
    return;
  }
  if (auto ahead = desk::seconds_too_far_ahead(told.at, wall_ms())) {
    told_.line("listen ahead " + name, kr_rt::log::Level::warn,
               fmt::format("{} said where the desk listens with a time {} s ahead of this "
                           "computer's clock; ignored",
                           name, *ahead),
               now, kTarget);
    return;
  }
  const kr_core::ListenState received{told.choice, told.at};
  const kr_core::ListenState local = local_listen();
  if (received.is_newer(local)) {
    told_.line("listen " + name, kr_rt::log::Level::info,
               fmt::format("{} says the desk listens {}", name, told_where(told.choice)), now,
               kTarget);
    apply_listen(told.choice, told.at);
    told_.changed(desk::kToldListen, now);
    tell_listen_all(told.choice, told.at, sender);
  } else if (local.is_newer(received)) {
    tell_listen(sender, local.choice, local.at);
  }
}

}  // namespace korvaned::engine
