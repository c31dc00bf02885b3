#include "engine/chord_step.hpp"

#include <fmt/format.h>

#include "engine/log_target.hpp"
#include "kr_core/gate/word.hpp"
#include "kr_rt/log.hpp"

namespace korvaned::engine {

namespace {

namespace phase = kr_core::gate::phase;
using kr_core::gate::Target;

constexpr std::string_view kProblemStart = "the chords could not be registered with the system";

constexpr std::uint8_t kModeHome = 0;
constexpr std::uint8_t kModeStarting = 1;
constexpr std::uint8_t kModeNone = 2;
constexpr std::uint8_t kModeAll = 3;
constexpr std::uint8_t kModePanic = 4;

void drop_chord_problems(ProblemList& problems) {
  std::vector<std::string> stale;
  for (const std::string& t : problems.texts()) {
    if (t.starts_with(kProblemStart)) stale.push_back(t);
  }
  for (const std::string& t : stale) problems.withdraw(t);
}

}  // namespace

std::uint8_t chord_mode(const kr_core::gate::Gate& gate, bool guest) {
  if (guest) return kModePanic;
  if (std::holds_alternative<phase::Idle>(gate.phase)) return kModeHome;
  if (std::holds_alternative<phase::CheckingKeys>(gate.phase) ||
      std::holds_alternative<phase::AwaitingReady>(gate.phase)) {
    return kModeStarting;
  }
  return gate.move_keys.keyboard ? kModeNone : kModeAll;
}

std::vector<kr_input::ChordSpec> ChordStep::candidate(std::uint8_t mode) const {
  std::vector<kr_input::ChordSpec> out;
  if (mode == kModeNone) return out;
  if (mode == kModePanic) {
    out.push_back(kr_input::ChordSpec::of(Target::panic(), bindings_.panic));
    return out;
  }
  for (const auto& [target, chord] : bindings_.chords()) {
    bool sends_away = target.kind() == Target::Kind::Next || target.kind() == Target::Kind::Seat;
    if (mode == kModeHome && !sends_away) continue;
    out.push_back(kr_input::ChordSpec::of(target, chord));
  }
  return out;
}

void ChordStep::run(std::uint8_t mode, std::uint64_t now, kr_input::ChordRegistrar& registrar,
                    ProblemList& problems) {
  bool retry_due = retry_at_ && now >= *retry_at_;
  if (mode_ && *mode_ == mode && !retry_due) return;
  mode_ = mode;
  std::vector<kr_input::ChordSpec> list = candidate(mode);
  if (registered_ && *registered_ == list && !retry_due) return;
  retry_at_.reset();
  if (list.empty()) {
    registrar.clear();
    registered_ok(problems);
  } else {
    auto done = registrar.register_chords(list);
    if (done.ok()) {
      registered_ok(problems);
    } else {
      failed(done.error(), now, problems);
    }
  }
  registered_ = std::move(list);
}

void ChordStep::registered_ok(ProblemList& problems) {
  if (!problem_) return;
  problem_.reset();
  kr_rt::log::info(kTarget, "the chords are registered now");
  drop_chord_problems(problems);
}

void ChordStep::failed(const kr_input::ChordError& error, std::uint64_t now,
                       ProblemList& problems) {
  bool taken = error.kind() == kr_input::ChordError::Kind::Taken;
  std::string text = fmt::format("{}: {}", kProblemStart, error.message());
  if (taken) retry_at_ = kr_core::gate::add_ms(now, kChordRetryMs);
  if (problem_ && *problem_ == text) return;
  kr_rt::log::warn(kTarget, text);
  drop_chord_problems(problems);
  problems.raise(text,
                 taken ? kr_api::Said::make("chord_taken").with("chord", error.chord().to_text())
                       : kr_api::Said::make("chord_failed").with("why", error.message()));
  problem_ = std::move(text);
}

}  // namespace korvaned::engine
