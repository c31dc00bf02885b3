// Desk choices other computers tell: written to korvaned.toml at most once per gap and at stop,
// and their log lines collapsed the same way, so that however fast a computer tells them this
// one writes and logs a few times a minute.

#include <fmt/format.h>

#include <algorithm>

#include "engine/engine.hpp"
#include "kr_rt/log.hpp"
#include "kr_store/settings/changes.hpp"

namespace korvaned::engine {

void Engine::told_changed(std::uint8_t what, std::uint64_t now) {
  told_.unsaved |= what;
  if (told_.due) return;
  // The first change after a quiet spell is written at the next step; later ones wait out the
  // gap since that write.
  told_.due = told_.last_write ? std::max(now, *told_.last_write + kToldSaveGapMs) : now;
}

void Engine::save_told(std::uint64_t now, bool all) {
  if (told_.unsaved != 0 && (all || (told_.due && now >= *told_.due))) {
    const std::uint8_t unsaved = told_.unsaved;
    told_.unsaved = 0;
    told_.due.reset();
    told_.last_write = now;
    // The newest in memory is written: a failure is logged, the choice holds in memory, and
    // the next change told tries again.
    if (const auto& path = parts_.settings_path) {
      const auto& s = parts_.settings;
      if (unsaved & kToldGame) {
        auto saved = kr_store::settings::set_game_mode(*path, s.game.mode, s.game.mode_at);
        if (!saved.ok()) (void)words::settings_not_saved("game mode", saved.error());
      }
      if (unsaved & kToldAliases) {
        auto saved = kr_store::settings::set_aliases(*path, s.aliases);
        if (!saved.ok()) (void)words::settings_not_saved("the aliases", saved.error());
      }
      if (unsaved & kToldListen) {
        auto saved = kr_store::settings::set_listen(*path, s.audio.listen, s.audio.listen_at);
        if (!saved.ok()) {
          (void)words::settings_not_saved("where the desk listens", saved.error());
        } else if (saved.value().damage) {
          kr_rt::log::warn("korvaned::engine::listen", saved.value().damage->message(*path));
        }
      }
    }
  }
  for (auto it = told_.lines.begin(); it != told_.lines.end();) {
    const auto& line = it->second;
    if (!all && now < line.since + kToldSaveGapMs) {
      ++it;
      continue;
    }
    if (line.more > 0) {
      kr_rt::log::write(line.target, line.level,
                        fmt::format("{} (and {} more like it in {} s)", line.last, line.more,
                                    (now - line.since + 999) / 1000));
    }
    it = told_.lines.erase(it);
  }
}

void Engine::told_line(const std::string& key, kr_rt::log::Level level, std::string line,
                       std::uint64_t now, std::string_view target) {
  auto it = told_.lines.find(key);
  if (it == told_.lines.end()) {
    it = told_.lines.emplace(key, ToldSaves::Line{now, 0, 0, level, target, {}}).first;
  }
  ToldSaves::Line& kept = it->second;
  if (kept.written < kToldLinesPerGap) {
    kr_rt::log::write(target, level, line);
    ++kept.written;
    return;
  }
  ++kept.more;
  kept.last = std::move(line);
}

std::optional<std::uint64_t> Engine::told_deadline() const {
  std::optional<std::uint64_t> due = told_.unsaved != 0 ? told_.due : std::nullopt;
  for (const auto& [key, line] : told_.lines) {
    const std::uint64_t at = line.since + kToldSaveGapMs;
    if (!due || at < *due) due = at;
  }
  return due;
}

}  // namespace korvaned::engine
