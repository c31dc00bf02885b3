#include "onekey/pair.hpp"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>
#include <variant>

#include "ask.hpp"
#include "kr_api/client/ctrl_c.hpp"
#include "kr_api/client/exchange.hpp"
#include "kr_core/chord.hpp"
#include "kr_sys/process.hpp"
#include "onekey/confirm.hpp"
#include "onekey/one_shot.hpp"
#include "onekey/stdin_line.hpp"
#include "render/clean.hpp"
#include "render/numbers.hpp"
#include "seat.hpp"

namespace korvane::onekey {
namespace {

using kr_api::Response;
using kr_api::client::CtrlCFlag;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPollPause{1000};
// The window is given this much longer than korvaned said before the wait ends.
constexpr std::chrono::seconds kExpiryGrace{3};
constexpr int kFailedPollsEnd = 3;
constexpr std::size_t kCodeDigits = 6;

using Joined = kr_core::Result<Response, kr_api::ClientError>;

// The joining role's worker: sends pair-join, which may take a minute, and hands the outcome on.
void join_worker(kr_api::Request request, OneShot<Joined>::Sender sender) {
  sender.send(kr_api::client::request(std::move(request)));
}

std::variant<CtrlCFlag, Failure> watch() {
  auto flag = kr_api::client::watch_ctrl_c();
  if (!flag.ok()) return err_from_client(flag.error());
  return std::move(flag).value();
}

// The chords korvaned uses when none are set: F11, Ctrl+Alt+Super+H, Ctrl+Alt+Super+Escape.
kr_api::ChordsView default_chords() {
  using kr_core::chord::KeyChord;
  constexpr std::uint16_t kKeyboardPage = 7;
  constexpr std::uint8_t kThreeMods =
      kr_core::chord::kCtrl | kr_core::chord::kAlt | kr_core::chord::kSuper;
  kr_api::ChordsView chords;
  chords.next = KeyChord{kKeyboardPage, 0x44, 0}.to_text();
  chords.home = KeyChord{kKeyboardPage, 0x0B, kThreeMods}.to_text();
  chords.panic = KeyChord{kKeyboardPage, 0x29, kThreeMods}.to_text();
  return chords;
}

struct Open {};
struct Closed {
  std::vector<std::string> reasons;
};
struct Replaced {};
using WindowState = std::variant<Open, kr_api::PairCheck, Closed, Replaced>;

WindowState window_state(const kr_api::Status& status, const std::string& digits,
                         const std::vector<std::string>& initial_problems) {
  if (status.last_pairing && render::digits(status.last_pairing->code) == digits) {
    const auto& outcome = status.last_pairing->outcome.value;
    if (const auto* closed = std::get_if<kr_api::PairingOutcome::Closed>(&outcome)) {
      return Closed{{closed->why}};
    }
    return std::get<kr_api::PairingOutcome::Joined>(outcome).check;
  }
  if (!status.pairing) {
    Closed closed;
    for (const auto& problem : status.problems) {
      if (std::find(initial_problems.begin(), initial_problems.end(), problem) ==
          initial_problems.end()) {
        closed.reasons.push_back(problem);
      }
    }
    return closed;
  }
  if (render::digits(status.pairing->code) == digits) return Open{};
  return Replaced{};
}

Outcome cancelled(const std::string& code) {
  auto answer = kr_api::client::request(kr_api::Request::PairCancel{});
  std::string message;
  if (!answer.ok()) {
    message = "Stopped, but the pairing window could not be closed (" + answer.error().message() +
              "); it closes by itself when its time is up.";
  } else if (std::holds_alternative<Response::Done>(answer.value().value)) {
    message = "Pairing cancelled: the code " + code + " no longer works.";
  } else if (std::holds_alternative<Response::Failed>(answer.value().value)) {
    message =
        "Stopped. The pairing window had closed already: `korvane peers` shows whether the other "
        "computer was added.";
  } else {
    message =
        "Stopped. " +
        std::get<Exit>(unexpected_answer(answer.value(), "to close the pairing window")).message;
  }
  return Exit{Exit::Kind::Interrupted, std::move(message)};
}

Outcome open_window() {
  auto watched = watch();
  if (auto* failure = std::get_if<Failure>(&watched)) return std::move(*failure);
  const CtrlCFlag stop = std::get<CtrlCFlag>(watched);

  auto first = ask_for<kr_api::Status>(kr_api::Request::Status{}, "for its status");
  if (auto* failure = std::get_if<Failure>(&first)) return std::move(*failure);
  const std::vector<std::string> initial_problems = std::get<kr_api::Status>(first).problems;

  auto opened =
      ask_for<Response::PairOpen>(kr_api::Request::PairOpen{}, "to open a pairing window");
  if (auto* failure = std::get_if<Failure>(&opened)) return std::move(*failure);
  const auto* window = &std::get<Response::PairOpen>(opened);

  const std::string code = render::clean(window->code);
  std::cout << "Pairing code: " + code + "   (valid for " +
                   render::duration_text(window->expires_in_s) +
                   ")\n\nOn the other computer, run:\n    korvane pair --join\nand type this "
                   "code when it asks. It will list this computer as " +
                   render::clean(window->name) +
                   ".\n\nWaiting for the other computer. Ctrl+C closes the pairing window.\n"
            << std::flush;
  const std::string digits = render::digits(window->code);
  const auto end = Clock::now() + std::chrono::seconds(window->expires_in_s) + kExpiryGrace;

  int failed_polls = 0;
  for (;;) {
    if (kr_api::client::pause_unless_ctrl_c(stop, kPollPause)) return cancelled(code);
    auto polled = kr_api::client::request(kr_api::Request::Status{});
    if (!polled.ok()) {
      if (failed_polls == kFailedPollsEnd - 1) return err_from_client(polled.error());
      ++failed_polls;
    } else if (std::holds_alternative<Response::Failed>(polled.value().value)) {
      if (++failed_polls == kFailedPollsEnd) {
        return Exit{Exit::Kind::Unreachable,
                    "korvaned stopped answering while the pairing window was open: `korvane "
                    "status` shows how it stands"};
      }
    } else if (const auto* now = std::get_if<kr_api::Status>(&polled.value().value)) {
      failed_polls = 0;
      WindowState state = window_state(*now, digits, initial_problems);
      if (const auto* check = std::get_if<kr_api::PairCheck>(&state)) {
        return confirm_check(*check, stop, now->chords);
      }
      if (const auto* closed = std::get_if<Closed>(&state)) {
        return Exit{Exit::Kind::Refused, closed_text(closed->reasons)};
      }
      if (std::holds_alternative<Replaced>(state)) {
        return Exit{Exit::Kind::Refused, replaced_text(code)};
      }
    } else {
      return unexpected_answer(polled.value(), "for its status");
    }
    if (Clock::now() >= end) return Exit{Exit::Kind::Refused, expired_text()};
  }
}

Outcome join_window(const std::optional<std::string>& to) {
  if (kr_sys::this_process().stdin_is_terminal()) {
    std::cout << "Type the code the other computer shows: " << std::flush;
  }
  auto line = read_stdin_line();
  if (auto* error = std::get_if<Error>(&line)) return std::move(*error);
  auto code = join_code(std::get<std::string>(line));
  if (auto* error = std::get_if<Error>(&code)) return std::move(*error);
  const std::string digits = std::get<std::string>(code);

  std::optional<std::string> where;
  if (to) {
    auto parsed = parse_address(*to);
    if (auto* failure = std::get_if<Failure>(&parsed)) return std::move(*failure);
    where = std::get<std::string>(parsed);
  }

  auto watched = watch();
  if (auto* failure = std::get_if<Failure>(&watched)) return std::move(*failure);
  const CtrlCFlag stop = std::get<CtrlCFlag>(watched);

  std::cout << "Pairing with the computer that shows " + digits +
                   ". This takes a few seconds, more while it is looked for on the network. "
                   "Ctrl+C stops waiting.\n"
            << std::flush;

  OneShot<Joined> joined;
  // Never joined: after a Ctrl+C it is left to finish or end with the process.
  std::thread(join_worker, kr_api::Request{kr_api::Request::PairJoin{digits, where}},
              joined.sender())
      .detach();
  std::optional<Joined> result;
  for (;;) {
    const auto wait = joined.wait_for(kWaitSlice, result);
    if (wait == OneShot<Joined>::Wait::Value) break;
    if (wait == OneShot<Joined>::Wait::Gone) {
      return Exit{Exit::Kind::Unreachable, "the request to korvaned was lost"};
    }
    if (stop->load()) {
      return Exit{Exit::Kind::Interrupted,
                  "Stopped waiting. korvaned may still finish pairing: `korvane peers` shows "
                  "whether it did."};
    }
  }
  if (!result->ok()) return err_from_client(result->error());
  const Response& answer = result->value();
  if (const auto* failed = std::get_if<Response::Failed>(&answer.value)) {
    return Exit{Exit::Kind::Refused, render::clean_lines(failed->message)};
  }
  const auto* check = std::get_if<kr_api::PairCheck>(&answer.value);
  if (!check) return unexpected_answer(answer, "to join a pairing window");

  kr_api::ChordsView chords = default_chords();
  auto status = kr_api::client::request(kr_api::Request::Status{});
  if (status.ok()) {
    if (const auto* now = std::get_if<kr_api::Status>(&status.value().value)) chords = now->chords;
  }
  return confirm_check(*check, stop, chords);
}

}  // namespace

std::string closed_text(const std::vector<std::string>& reasons) {
  std::string out = "The pairing window closed, and no computer was added.\n";
  for (const auto& reason : reasons) out += "korvaned said: " + render::clean_lines(reason) + "\n";
  return out +
         "Run `korvane pair` again for a new code. If the other computer says it paired, "
         "`korvane peers` lists it.";
}

std::string expired_text() {
  return "The pairing code expired. Run `korvane pair` again for a new one.";
}

std::string replaced_text(const std::string& code) {
  return "Another pairing window replaced this one, so the code " + code +
         " no longer works. Use the code `korvane status` shows, or run `korvane pair` again.";
}

std::variant<std::string, Error> join_code(std::string_view typed) {
  const std::string_view trimmed = render::trim(typed);
  if (trimmed.empty()) {
    return Error{
        "no code was given: run `korvane pair` on the other computer, then type the code it "
        "shows when this asks for it",
        {}};
  }
  std::string code;
  for (const char c : trimmed) {
    if (c != ' ' && c != '-') code += c;
  }
  const bool six_digits =
      code.size() == kCodeDigits &&
      std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!six_digits) {
    return Error{
        "that is not a pairing code: it is the six digits the other computer shows after "
        "`korvane pair`",
        {}};
  }
  return code;
}

Outcome pair(bool join, const std::optional<std::string>& to, bool cancel) {
  if (cancel) return ask_done(kr_api::Request::PairCancel{}, "to close the pairing window");
  if (join) return join_window(to);
  return open_window();
}

}  // namespace korvane::onekey
