#include "logfile/log_sink.hpp"

#include <chrono>
#include <cstdio>

#include "kr_sys/process.hpp"
#include "logfile/internal_error.hpp"

namespace korvaned::logfile {
namespace {

std::string_view padded_level(kr_rt::log::Level level) {
  switch (level) {
    case kr_rt::log::Level::trace:
      return "TRACE";
    case kr_rt::log::Level::debug:
      return "DEBUG";
    case kr_rt::log::Level::info:
      return " INFO";
    case kr_rt::log::Level::warn:
      return " WARN";
    case kr_rt::log::Level::error:
      return "ERROR";
  }
  return "ERROR";
}

void to_stderr(const std::string& line) {
  kr_sys::this_process().write_stderr(line + '\n');
}

}  // namespace

kr_core::Status<std::string> LogSink::open() {
  std::lock_guard lock(mutex_);
  auto opened = file_.open();
  if (!opened) {
    file_.retry_now();
    return kr_core::Err{file_.path().string() + ": " + opened.error()};
  }
  return kr_core::kOk;
}

std::string LogSink::format_line(std::int64_t unix_ms, kr_rt::log::Level level,
                                 std::string_view payload) {
  std::string line = utc_timestamp(unix_ms);
  line += ' ';
  line += padded_level(level);
  line += ' ';
  line += payload;
  return line;
}

void LogSink::log(const spdlog::details::log_msg& msg) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(msg.time.time_since_epoch()).count();
  const auto level = static_cast<kr_rt::log::Level>(
      msg.level <= spdlog::level::err ? msg.level : spdlog::level::err);
  const std::string line =
      format_line(ms, level, std::string_view(msg.payload.data(), msg.payload.size()));
  bool written;
  {
    std::lock_guard lock(mutex_);
    written = write_line(file_, line).ok();
  }
  if (!written || echo_) to_stderr(line);
}

kr_core::Status<std::string> install(const std::filesystem::path& path, bool echo) {
  auto sink = std::make_shared<LogSink>(path, echo);
  auto opened = sink->open();
  kr_rt::log::install(sink);
  install_internal_error_hook(path, echo);
  return opened;
}

}  // namespace korvaned::logfile
