#include "kr_rt/log.hpp"

#include "kr_core/debug_text.hpp"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace kr_rt::log {
namespace {

// The one process-wide logger state: a switchable sink behind every per-target logger.
struct Registry {
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks;
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;

  Registry() : sinks(std::make_shared<spdlog::sinks::dist_sink_mt>()) {
    auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    err->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%Y-%m-%dT%H:%M:%S.%eZ %l %n: %v", spdlog::pattern_time_type::utc));
    sinks->add_sink(err);
  }

  std::shared_ptr<spdlog::logger> logger(std::string_view target) {
    std::lock_guard lock(mutex);
    auto it = loggers.find(std::string(target));
    if (it != loggers.end()) return it->second;
    auto made = std::make_shared<spdlog::logger>(std::string(target), sinks);
    made->set_level(spdlog::level::trace);
    loggers.emplace(std::string(target), made);
    return made;
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::trace:
      return "TRACE";
    case Level::debug:
      return "DEBUG";
    case Level::info:
      return "INFO";
    case Level::warn:
      return "WARN";
    case Level::error:
      return "ERROR";
  }
  return "ERROR";
}

std::string text(std::string_view value) {
  return std::string(value);
}

std::string debug_text(std::string_view value) {
  return kr_core::debug_text(value);
}

std::string number(std::int64_t value) {
  return std::to_string(value);
}
std::string number(std::uint64_t value) {
  return std::to_string(value);
}
std::string boolean(bool value) {
  return value ? "true" : "false";
}

std::string real(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string out(buf, ec == std::errc() ? end : buf);
  if (std::isfinite(value) && out.find_first_of(".eE") == std::string::npos) out += ".0";
  return out;
}

std::string bytes(std::span<const std::uint8_t> value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i) out += ' ';
    out += kHex[value[i] >> 4];
    out += kHex[value[i] & 15];
  }
  out += ']';
  return out;
}

bool wanted(std::string_view target, Level level) {
  const bool own = (target.size() >= 8 && starts_with(target, "korvaned")) ||
                   (target.size() >= 3 && starts_with(target, "kr_"));
  return level >= (own ? Level::info : Level::warn);
}

void install(std::shared_ptr<spdlog::sinks::sink> sink) {
  registry().sinks->set_sinks({std::move(sink)});
}

void write(std::string_view target, Level level, std::string_view message,
           std::initializer_list<Field> fields) {
  if (!wanted(target, level)) return;
  std::string payload(message);
  for (const Field& f : fields) {
    payload += ' ';
    payload += f.name;
    payload += '=';
    payload += f.value;
  }
  registry().logger(target)->log(static_cast<spdlog::level::level_enum>(level),
                                 spdlog::string_view_t(payload.data(), payload.size()));
}

}  // namespace kr_rt::log
