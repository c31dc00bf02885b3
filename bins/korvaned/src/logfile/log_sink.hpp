#pragma once

#include <spdlog/sinks/sink.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "kr_core/result.hpp"
#include "kr_rt/log.hpp"
#include "logfile/log_file.hpp"

namespace korvaned::logfile {

// The one sink of korvaned's log: formats each event as a line of korvaned.log and writes it
// through one LogFile; a line the file refuses, or every line when echoing, goes to stderr.
class LogSink final : public spdlog::sinks::sink {
 public:
  LogSink(std::filesystem::path path, bool echo) : file_(std::move(path)), echo_(echo) {}

  kr_core::Status<std::string> open();

  // The line of one event: timestamp, level right-aligned in five, message and fields.
  static std::string format_line(std::int64_t unix_ms, kr_rt::log::Level level,
                                 std::string_view payload);

  void log(const spdlog::details::log_msg& msg) override;
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  std::mutex mutex_;
  LogFile file_;
  bool echo_;
};

// Installs the log sink for `path` as the process-wide default, then the internal-error hook
// for the log file's folder. On an open failure the sink is installed all the same (it keeps
// trying) and the answer is "<path>: <error>".
kr_core::Status<std::string> install(const std::filesystem::path& path, bool echo);

}  // namespace korvaned::logfile
