#pragma once

// Desk choices that other computers tell take effect at once but reach korvaned.toml at most
// once per gap, and at stop; their log lines, by key, are written a few times a gap and the rest
// only counted. A computer that floods them costs a write and a few lines every few seconds, not
// one per message.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kr_rt/log.hpp"
#include "kr_store/settings/settings.hpp"

namespace korvaned::engine::desk {

// The least time between two writes of told choices, and the gap a key's lines are counted in.
inline constexpr std::uint64_t kToldSaveGapMs = 3000;
// The lines written per gap and key, before the rest are only counted.
inline constexpr std::size_t kToldLinesPerGap = 4;

// The choices a write covers.
enum Told : std::uint8_t { kToldGame = 1, kToldAliases = 2, kToldListen = 4 };

class ToldSaves {
 public:
  // The choices in `what` changed in memory at `now`.
  void changed(std::uint8_t what, std::uint64_t now);
  // The choices to write now, taken off the unsaved ones; `all` (at stop) takes them whether
  // due or not. 0: none.
  std::uint8_t take_due(std::uint64_t now, bool all);
  // Writes `line` unless its key wrote its share of this gap already; then it is counted.
  void line(const std::string& key, kr_rt::log::Level level, std::string line, std::uint64_t now,
            std::string_view target);
  // Ends the gaps that are over (`all`: every one), writing a line for those that counted any.
  void end_gaps(std::uint64_t now, bool all);
  // When a write or a gap is due next; none: nothing waits.
  std::optional<std::uint64_t> deadline() const;

 private:
  struct Line {
    std::uint64_t since = 0;
    std::size_t written = 0;
    std::uint64_t more = 0;
    kr_rt::log::Level level = kr_rt::log::Level::info;
    std::string_view target;
    std::string last;
  };
  std::uint8_t unsaved_ = 0;
  std::optional<std::uint64_t> due_;
  std::optional<std::uint64_t> last_write_;
  std::map<std::string, Line> lines_;
};

// Writes the choices in `what` as `settings` holds them now to the settings file; a failure is
// logged, the choices holding in memory, and the next change told tries again.
void write_told(std::uint8_t what, const kr_store::settings::Settings& settings,
                const std::filesystem::path& path);

}  // namespace korvaned::engine::desk
