#include "onekey/confirm.hpp"

#include <charconv>
#include <iostream>
#include <optional>
#include <thread>
#include <variant>

#include "ask.hpp"
#include "kr_api/client/exchange.hpp"
#include "onekey/one_shot.hpp"
#include "onekey/stdin_line.hpp"
#include "render/clean.hpp"
#include "render/peer_table.hpp"
#include "render/status.hpp"

namespace korvane::onekey {
namespace {

constexpr unsigned kHighestFunctionKey = 255;

using Answer = std::variant<std::string, Error>;

// Whether `chord` is F and a whole number from 0 to 255, a key that Mac keyboards reach with Fn.
bool is_function_key(std::string_view chord) {
  if (chord.size() < 2 || chord.front() != 'F') return false;
  std::string_view rest = chord.substr(1);
  if (rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return false;
  for (const char c : rest) {
    if (c < '0' || c > '9') return false;
  }
  unsigned number = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
  return ec == std::errc{} && end == rest.data() + rest.size() && number <= kHighestFunctionKey;
}

// The reader thread: one line of standard input, or why there is none.
void read_answer(OneShot<Answer>::Sender sender) {
  sender.send(read_stdin_line());
}

}  // namespace

std::string next_steps(const std::string& name, const kr_api::ChordsView& chords) {
  std::string press;
  std::string fn;
  if (chords.next) {
    const std::string next = render::clean(*chords.next);
    press = ", or press " + next;
    if (is_function_key(*chords.next)) fn = ", and " + next + " is Fn+" + next;
  }
  return "Next: run `korvane move " + render::clean(name) + "`" + press +
         ", to move keyboard and mouse there; " + render::home_hint(chords) +
         " brings them back. On a Mac keyboard, Super is the Command key" + fn + ".\n";
}

bool says_yes(std::string_view answer) {
  std::string word(render::trim(answer));
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return word == "yes" || word == "y";
}

Outcome confirm_check(const kr_api::PairCheck& check, const kr_api::client::CtrlCFlag& stop,
                      const kr_api::ChordsView& chords) {
  std::cout << render::clean(check.name) + " (" +
                   std::string(render::platform_word(check.platform)) + ", key " +
                   render::clean(check.fingerprint) +
                   ") answered with the code. It is not paired yet.\n\nCheck code: " +
                   render::clean(check.check) +
                   "\n\nThe other computer must show the same check code. If it shows another, "
                   "or none, someone else answered: do not confirm.\nDo they match? Type yes to "
                   "pair, anything else to cancel: "
            << std::flush;

  OneShot<Answer> answer;
  // Left running when the question ends without its line; it ends with the process.
  std::thread(read_answer, answer.sender()).detach();
  std::optional<Answer> got;
  for (;;) {
    const auto wait = answer.wait_for(kWaitSlice, got);
    if (wait != OneShot<Answer>::Wait::Empty) break;
    if (stop->load()) break;
  }
  const auto* line = got ? std::get_if<std::string>(&*got) : nullptr;

  if (line && says_yes(*line)) {
    Asked asked = ask(kr_api::Request::PairConfirm{check.check});
    if (auto* failure = std::get_if<Failure>(&asked)) return std::move(*failure);
    const auto& confirmed = std::get<kr_api::Response>(asked);
    const auto* done = std::get_if<kr_api::Response::Done>(&confirmed.value);
    if (!done) return unexpected_answer(confirmed, "to confirm the check code");
    std::cout << render::clean_lines(done->message) + ".\n" + next_steps(check.name, chords)
              << std::flush;
    return std::nullopt;
  }

  // What korvaned says to the rejection changes nothing of what the user is told.
  (void)kr_api::client::request(kr_api::Request::PairReject{check.check});
  std::string message = "Not paired: " + render::clean(check.name) +
                        " was forgotten and may do nothing here. Run `korvane pair` again, and "
                        "type yes only when both screens show the same check code.";
  if (stop->load()) return Exit{Exit::Kind::Interrupted, std::move(message)};
  return Exit{Exit::Kind::Refused, std::move(message)};
}

}  // namespace korvane::onekey
