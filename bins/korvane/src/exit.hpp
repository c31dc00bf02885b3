#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvane {

// The environment variable that switches error backtraces on (any value but "0").
inline constexpr const char* kBacktraceVariable = "KORVANE_BACKTRACE";

// The calling thread's backtrace when error backtraces are switched on, else nothing.
std::string capture_backtrace();

// How a command's failure is reported and which exit status it gives.
struct Exit {
  enum class Kind {
    Refused,           // korvaned or a local step said no: status 1
    Unreachable,       // korvaned could not be asked, or gave an unexpected kind of answer: 3
    Interrupted,       // Ctrl+C while the command waited: its message alone, 130
    Quiet,             // already printed what the user needs: nothing, 1
    QuietUnreachable,  // already printed why korvaned could not be asked: nothing, 3
  };
  Kind kind;
  std::string message;                          // empty for Quiet and QuietUnreachable
  std::string backtrace = capture_backtrace();  // where the failure was made, when switched on
};

// A failure with its own sentence and the sentences of its causes, outermost first.
struct Error {
  std::string message;
  std::vector<std::string> causes;
  std::string backtrace = capture_backtrace();  // where the error was made, when switched on
};

using Failure = std::variant<Exit, Error>;
// A command's outcome: none for success.
using Outcome = std::optional<Failure>;

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitUnreachable = 3;
inline constexpr int kExitInterrupted = 130;

// "Error: {message}", its causes under "Caused by:", its backtrace under "Stack backtrace:" when
// it has one, and a line end.
std::string error_text(const Error& error);

// The failure on one line: its sentence, then each cause after ": ".
std::string one_line_text(const Failure& failure);

// What goes to standard error for `failure` (possibly nothing).
std::string failure_text(const Failure& failure);

// The exit status for `outcome`, decided by the marker's kind alone.
int exit_status(const Outcome& outcome);

}  // namespace korvane
