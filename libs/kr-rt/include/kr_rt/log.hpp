#pragma once

// The program's logging facade: every module logs an event with a target (its module path,
// such as "kr_link::quic::session"), a level, a message and named fields. The events go to
// one process-wide sink; until a program installs its own, they are written to standard error.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// The sink's type by name only: whoever makes a sink includes spdlog's headers itself, so that
// every file that logs does not parse spdlog and fmt.
namespace spdlog::sinks {
class sink;
}

namespace kr_rt::log {

enum class Level : std::uint8_t { trace = 0, debug = 1, info = 2, warn = 3, error = 4 };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level);

// One field of an event, its value already in written form (see the value helpers below).
struct Field {
  std::string_view name;
  std::string value;
};

// Written forms of field values.
std::string text(std::string_view value);        // plain, no quotes
std::string debug_text(std::string_view value);  // quoted and escaped
std::string number(std::int64_t value);
std::string number(std::uint64_t value);
inline std::string number(int value) {
  return number(static_cast<std::int64_t>(value));
}
inline std::string number(unsigned value) {
  return number(static_cast<std::uint64_t>(value));
}
std::string boolean(bool value);
std::string real(double value);                          // shortest form, whole values as "1.0"
std::string bytes(std::span<const std::uint8_t> value);  // "[0a 1b ff]"

// Whether events of this target at this level are written at all: the program's own modules
// (targets beginning "korvaned" or "kr_") from INFO up, everything else from WARN up.
bool wanted(std::string_view target, Level level);

// Makes `sink` the process-wide sink, replacing the standard-error one. Each event reaches it
// as an spdlog message whose logger name is the target and whose payload is the message
// followed by " name=value" for each field.
void install(std::shared_ptr<spdlog::sinks::sink> sink);

void write(std::string_view target, Level level, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  write(target, Level::error, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  write(target, Level::warn, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  write(target, Level::info, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  write(target, Level::debug, message, fields);
}

}  // namespace kr_rt::log
