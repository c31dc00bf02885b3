// The setting of what a switch carries: keyboard, mouse, the monitor and the sound with its
// microphone. It saves korvaned.toml first and changes the engine's copy only once that worked.

#include <fmt/format.h>

#include <vector>

#include "engine/desk/desk_choices.hpp"
#include "engine/dispatch.hpp"
#include "engine/engine.hpp"
#include "engine/monitor/monitor.hpp"
#include "engine/monitor/monitor_inputs.hpp"
#include "engine/requests/done.hpp"
#include "engine/sound/sound_part.hpp"
#include "engine/travel.hpp"
#include "engine/words.hpp"
#include "kr_core/overload.hpp"
#include "kr_store/settings/changes.hpp"

namespace korvaned::engine {

namespace {

using kr_api::Response;
using kr_api::Said;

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

}  // namespace

std::string travel_text(const kr_api::Travel& t) {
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

void Engine::travel(const kr_api::Travel& t, const std::function<void(kr_api::Response)>& answer) {
  save_settings([this, t, answer]() -> std::optional<SettingsSave> {
    if (t.monitor) {
      if (auto refused = monitor_refusal(handlers_.monitor->shared())) {
        answer(std::move(*refused));
        return std::nullopt;
      }
    }
    auto then = [this, t, answer](std::optional<words::NotSaved> failed) {
      if (failed) return answer(requests::not_saved(std::move(*failed)));
      auto& s = parts_.settings;
      s.travel.keyboard = t.keyboard;
      s.travel.mouse = t.mouse;
      s.monitor.follow = t.monitor;
      namespace follow = dispatch::follow;
      dispatch::TravelFollowers::tell_each(kr_core::Overload{
          [&](follow::Monitor) { handlers_.monitor->set_follow(t.monitor); },
          [&](follow::Sound) { handlers_.sound->travel_set(t.sound, t.mic); },
          [&](follow::DeskChoices) {
            const kr_store::settings::ListenUpdate update =
                kr_store::settings::listen_from_request(s.audio, t.sound);
            if (!update.changed)
              return answer(requests::done(fmt::format("a switch moves {}", travel_text(t))));
            handlers_.desk_choices->set_listen(update.listen, [t, answer](Response listened) {
              if (std::holds_alternative<Response::Failed>(listened.value)) {
                return answer(std::move(listened));
              }
              answer(requests::done(fmt::format("a switch moves {}", travel_text(t))));
            });
          },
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

}  // namespace korvaned::engine
