#include "exit.hpp"

#include <cstddef>
#include <cstdlib>
#include <string_view>

#include "kr_sys/fatal.hpp"

namespace korvane {
namespace {

// Appends `text`, each further line indented by `indent` spaces.
void put_indented(std::string& out, std::string_view text, std::size_t indent) {
  for (const char c : text) {
    out += c;
    if (c == '\n') out.append(indent, ' ');
  }
}

// The most of a backtrace kept.
constexpr std::size_t kBacktraceCap = 16 * 1024;

}  // namespace

std::string capture_backtrace() {
  const char* on = std::getenv(kBacktraceVariable);
  if (on == nullptr || std::string_view(on) == "0") return {};
  std::string trace(kBacktraceCap, '\0');
  trace.resize(kr_sys::fatal::backtrace_text(trace.data(), trace.size()));
  return trace;
}

std::string error_text(const Error& error) {
  std::string out = "Error: " + error.message;
  if (error.causes.size() == 1) {
    out += "\n\nCaused by:\n    ";
    put_indented(out, error.causes.front(), 4);
  } else if (error.causes.size() > 1) {
    out += "\n\nCaused by:";
    for (std::size_t i = 0; i < error.causes.size(); ++i) {
      std::string index = std::to_string(i);
      out += "\n";
      out.append(index.size() < 5 ? 5 - index.size() : 0, ' ');
      out += index;
      out += ": ";
      put_indented(out, error.causes[i], 7);
    }
  }
  if (!error.backtrace.empty()) out += "\n\nStack backtrace:\n" + error.backtrace;
  out += "\n";
  return out;
}

std::string one_line_text(const Failure& failure) {
  const auto* error = std::get_if<Error>(&failure);
  if (!error) return std::get<Exit>(failure).message;
  std::string line = error->message;
  for (const auto& cause : error->causes) line += ": " + cause;
  return line;
}

std::string failure_text(const Failure& failure) {
  if (const auto* error = std::get_if<Error>(&failure)) return error_text(*error);
  const auto& exit = std::get<Exit>(failure);
  switch (exit.kind) {
    case Exit::Kind::Quiet:
    case Exit::Kind::QuietUnreachable:
      return {};
    case Exit::Kind::Interrupted:
      return exit.message + "\n";
    case Exit::Kind::Refused:
    case Exit::Kind::Unreachable:
      break;
  }
  return error_text(Error{exit.message, {}, exit.backtrace});
}

int exit_status(const Outcome& outcome) {
  if (!outcome) return kExitDone;
  const auto* exit = std::get_if<Exit>(&*outcome);
  if (!exit) return kExitFailed;
  switch (exit->kind) {
    case Exit::Kind::Unreachable:
    case Exit::Kind::QuietUnreachable:
      return kExitUnreachable;
    case Exit::Kind::Interrupted:
      return kExitInterrupted;
    case Exit::Kind::Refused:
    case Exit::Kind::Quiet:
      break;
  }
  return kExitFailed;
}

}  // namespace korvane
