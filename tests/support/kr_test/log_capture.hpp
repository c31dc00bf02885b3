#pragma once

// Catches what the program logs while a test runs: one "LEVEL target: message" line per event.

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kr_rt/log.hpp"

namespace kr_link::testing {

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) { kr_rt::log::install(sink_); }
  ~LogCapture() { kr_rt::log::install(std::make_shared<spdlog::sinks::stderr_sink_mt>()); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard hold(sink_->lines_mu);
    return sink_->lines;
  }
  // The lines of one target.
  std::vector<std::string> lines_of(const std::string& target) const {
    std::vector<std::string> out;
    for (const auto& l : lines()) {
      if (l.find(" " + target + ": ") != std::string::npos) out.push_back(l);
    }
    return out;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    std::mutex lines_mu;
    std::vector<std::string> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::string level(spdlog::level::to_string_view(msg.level).data(),
                        spdlog::level::to_string_view(msg.level).size());
      for (auto& c : level) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      std::lock_guard hold(lines_mu);
      lines.push_back(level + " " + std::string(msg.logger_name.data(), msg.logger_name.size()) +
                      ": " + std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace kr_link::testing
