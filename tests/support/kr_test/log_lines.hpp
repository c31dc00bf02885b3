#pragma once

#include <spdlog/sinks/ringbuffer_sink.h>

#include <memory>
#include <string_view>

#include "kr_rt/log.hpp"

namespace korvaned::engine::testing {

// Collects the log lines ("LEVEL text") of the code under test.
class LogLines {
 public:
  LogLines() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512)) {
    kr_rt::log::install(sink_);
  }
  bool has(kr_rt::log::Level level, std::string_view text) const {
    for (const auto& m : sink_->last_raw()) {
      if (m.level == static_cast<spdlog::level::level_enum>(level) &&
          std::string_view(m.payload.data(), m.payload.size()).starts_with(text)) {
        return true;
      }
    }
    return false;
  }
  // Whether a line of this level holds `text` anywhere (a move's trace lines carry its time
  // before and its label after).
  bool mentions(kr_rt::log::Level level, std::string_view text) const {
    for (const auto& m : sink_->last_raw()) {
      if (m.level == static_cast<spdlog::level::level_enum>(level) &&
          std::string_view(m.payload.data(), m.payload.size()).find(text) !=
              std::string_view::npos) {
        return true;
      }
    }
    return false;
  }
  // How many lines of this level are exactly `text`.
  int count(kr_rt::log::Level level, std::string_view text) const {
    int n = 0;
    for (const auto& m : sink_->last_raw()) {
      n += m.level == static_cast<spdlog::level::level_enum>(level) &&
           std::string_view(m.payload.data(), m.payload.size()) == text;
    }
    return n;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace korvaned::engine::testing
