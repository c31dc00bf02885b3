#include "engine/settings_saves.hpp"

#include <condition_variable>
#include <mutex>

#include "kr_rt/log.hpp"

namespace korvaned::engine {

struct SettingsSaves::InFlight {
  std::uint64_t number = 0;
  SettingsSave save;
  std::filesystem::path path;
  // Filled by the writing thread.
  std::mutex lock;
  std::condition_variable ended;
  std::optional<SettingsSaved> saved;
};

SettingsSaves::SettingsSaves(Writer writer, Report report,
                             const std::optional<std::filesystem::path>* path)
    : writer_(std::move(writer)), report_(std::move(report)), path_(path) {}

void SettingsSaves::save(SettingsTurn turn) {
  queue_.push_back(std::move(turn));
  next();
}

void SettingsSaves::next() {
  // A save's follow-up may ask for another save: it waits for this loop, never nests in it.
  if (turning_) return;
  turning_ = true;
  while (!in_flight_ && !queue_.empty()) {
    SettingsTurn turn = std::move(queue_.front());
    queue_.pop_front();
    std::optional<SettingsSave> save = turn();
    if (!save) continue;
    if (!*path_) {
      save->then(std::nullopt);
      continue;
    }
    const std::filesystem::path path = **path_;
    if (!writer_ || stopping_) {
      const SettingsSaved saved = save->write(path);
      end(*save, path, saved);
      continue;
    }
    auto flight = std::make_shared<InFlight>();
    flight->number = ++numbered_;
    flight->save = std::move(*save);
    flight->path = path;
    in_flight_ = flight;
    writer_([flight, report = report_] {
      SettingsSaved saved = flight->save.write(flight->path);
      {
        std::lock_guard hold(flight->lock);
        flight->saved = std::move(saved);
      }
      flight->ended.notify_all();
      if (report) report(flight->number);
    });
  }
  turning_ = false;
}

void SettingsSaves::written(std::uint64_t number) {
  if (!in_flight_ || in_flight_->number != number) return;
  std::shared_ptr<InFlight> flight = std::move(in_flight_);
  in_flight_.reset();
  std::optional<SettingsSaved> saved;
  {
    std::lock_guard hold(flight->lock);
    saved = std::move(flight->saved);
  }
  if (saved) {
    turning_ = true;
    end(flight->save, flight->path, *saved);
    turning_ = false;
  }
  next();
}

void SettingsSaves::finish_all() {
  stopping_ = true;
  if (std::shared_ptr<InFlight> flight = in_flight_) {
    {
      std::unique_lock hold(flight->lock);
      flight->ended.wait(hold, [&] { return flight->saved.has_value(); });
    }
    written(flight->number);
  }
  next();
}

void SettingsSaves::end(SettingsSave& save, const std::filesystem::path& path,
                        const SettingsSaved& saved) {
  if (!saved.ok()) return save.then(words::settings_not_saved(save.what, saved.error()));
  if (saved.value().damage && save.log_target) {
    kr_rt::log::warn(*save.log_target, saved.value().damage->message(path));
  }
  save.then(std::nullopt);
}

}  // namespace korvaned::engine
