#pragma once
// Saves of korvaned.toml, one at a time in the order they were asked. A save's turn runs on the
// engine task and reads the settings as they stand then; its write (and the fsync in it) runs
// off the engine task, so that a slow disk does not hold keys back; what follows a save runs on
// the engine task again, once the file holds it.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/settings_turn.hpp"

namespace korvaned::engine {

class SettingsSaves {
 public:
  // Runs a write off the engine task; empty: at once, on the engine task.
  using Writer = std::function<void(std::function<void()>)>;
  // Tells the engine task, from the writing thread, that the write numbered so ended.
  using Report = std::function<void(std::uint64_t)>;

  // `path`: the settings file, as the engine holds it (it outlives this); none: memory only.
  SettingsSaves(Writer writer, Report report, const std::optional<std::filesystem::path>* path);

  // Queues a save; it takes its turn once every earlier one ended.
  void save(SettingsTurn turn);
  // The write numbered `number` ended: what follows it runs, then the next save takes its turn.
  void written(std::uint64_t number);
  // At stop: waits for the write under way, then carries out every save still queued here.
  void finish_all();
  // Whether a write is under way or a save waits.
  bool busy() const { return in_flight_ != nullptr || !queue_.empty(); }

 private:
  struct InFlight;
  void next();
  void end(SettingsSave& save, const std::filesystem::path& path, const SettingsSaved& saved);

  Writer writer_;
  Report report_;
  const std::optional<std::filesystem::path>* path_;
  std::deque<SettingsTurn> queue_;
  std::shared_ptr<InFlight> in_flight_;
  std::uint64_t numbered_ = 0;
  bool turning_ = false;
  bool stopping_ = false;
};

}  // namespace korvaned::engine
