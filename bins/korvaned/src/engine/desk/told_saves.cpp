#include "engine/desk/told_saves.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "engine/words.hpp"
#include "kr_store/settings/changes.hpp"

namespace korvaned::engine::desk {

void ToldSaves::changed(std::uint8_t what, std::uint64_t now) {
  unsaved_ |= what;
  if (due_) return;
  // The first change after a quiet spell is written at the next step; later ones wait out the
  // gap since that write.
  due_ = last_write_ ? std::max(now, *last_write_ + kToldSaveGapMs) : now;
}

std::uint8_t ToldSaves::take_due(std::uint64_t now, bool all) {
  if (unsaved_ == 0 || !(all || (due_ && now >= *due_))) return 0;
  const std::uint8_t what = unsaved_;
  unsaved_ = 0;
  due_.reset();
  last_write_ = now;
  return what;
}

void ToldSaves::line(const std::string& key, kr_rt::log::Level level, std::string line,
                     std::uint64_t now, std::string_view target) {
  auto it = lines_.find(key);
  if (it == lines_.end()) it = lines_.emplace(key, Line{now, 0, 0, level, target, {}}).first;
  Line& kept = it->second;
  if (kept.written < kToldLinesPerGap) {
    kr_rt::log::write(target, level, line);
    ++kept.written;
    return;
  }
  ++kept.more;
  kept.last = std::move(line);
}

void ToldSaves::end_gaps(std::uint64_t now, bool all) {
  for (auto it = lines_.begin(); it != lines_.end();) {
    const Line& line = it->second;
    if (!all && now < line.since + kToldSaveGapMs) {
      ++it;
      continue;
    }
    if (line.more > 0) {
      kr_rt::log::write(line.target, line.level,
                        fmt::format("{} (and {} more like it in {} s)", line.last, line.more,
                                    (now - line.since + 999) / 1000));
    }
    it = lines_.erase(it);
  }
}

std::optional<std::uint64_t> ToldSaves::deadline() const {
  std::optional<std::uint64_t> due = unsaved_ != 0 ? due_ : std::nullopt;
  for (const auto& [key, line] : lines_) {
    const std::uint64_t at = line.since + kToldSaveGapMs;
    if (!due || at < *due) due = at;
  }
  return due;
}

void write_told(std::uint8_t what, const kr_store::settings::Settings& s,
                const std::filesystem::path& path) {
  if (what & kToldGame) {
    auto saved = kr_store::settings::set_game_mode(path, s.game.mode, s.game.mode_at);
    if (!saved.ok()) (void)words::settings_not_saved("game mode", saved.error());
  }
  if (what & kToldAliases) {
    auto saved = kr_store::settings::set_aliases(path, s.aliases);
    if (!saved.ok()) (void)words::settings_not_saved("the aliases", saved.error());
  }
  if (what & kToldListen) {
    auto saved = kr_store::settings::set_listen(path, s.audio.listen, s.audio.listen_at);
    if (!saved.ok()) {
      (void)words::settings_not_saved("where the desk listens", saved.error());
    } else if (saved.value().damage) {
      kr_rt::log::warn("korvaned::engine::listen", saved.value().damage->message(path));
    }
  }
}

}  // namespace korvaned::engine::desk
