#include "kr_core/gate/word.hpp"

namespace kr_core::gate {

namespace {

constexpr std::uint64_t kPositionMask = 0x3;
constexpr std::uint64_t kGuardBit = 0x4;
constexpr unsigned kTargetShift = 3;
constexpr std::uint64_t kTargetMask = 0xff;
constexpr unsigned kGenerationShift = 11;
// Position, guard and target: everything below the generation.
constexpr std::uint64_t kLowBits = (std::uint64_t{1} << kGenerationShift) - 1;

std::uint64_t with_position(std::uint64_t word, GatePosition position) {
  return (word & ~kPositionMask) | static_cast<std::uint64_t>(position);
}

// Local with the guard, target 0 and the next generation: input home by itself.
std::uint64_t home_guarded(const GateState& s) {
  return GateState{GatePosition::Local, true, 0, s.generation.next()}.encode();
}

}  // namespace

std::string_view position_word(GatePosition position) {
  switch (position) {
    case GatePosition::Local:
      return "Local";
    case GatePosition::Hold:
      return "Hold";
    case GatePosition::Remote:
      return "Remote";
  }
  return "Remote";
}

std::string Generation::debug() const {
  return "Generation(" + std::to_string(value) + ")";
}

GateState GateState::decode(std::uint64_t word) {
  GateState s;
  switch (word & kPositionMask) {
    case 0:
      s.kind = GatePosition::Local;
      break;
    case 1:
      s.kind = GatePosition::Hold;
      break;
    default:  // 3 is never written and reads as Remote
      s.kind = GatePosition::Remote;
      break;
  }
  s.guard = (word & kGuardBit) != 0;
  s.target = static_cast<std::uint8_t>((word >> kTargetShift) & kTargetMask);
  s.generation = Generation{word >> kGenerationShift};
  return s;
}

std::uint64_t GateState::encode() const {
  return static_cast<std::uint64_t>(kind) | (guard ? kGuardBit : 0) |
         (std::uint64_t{target} << kTargetShift) |
         ((generation.value & Generation::kMask) << kGenerationShift);
}

std::string GateState::debug() const {
  return "GateState { kind: " + std::string(position_word(kind)) +
         ", guard: " + (guard ? "true" : "false") + ", target: " + std::to_string(target) +
         ", generation: " + generation.debug() + " }";
}

std::string GateError::message() const {
  switch (kind_) {
    case Kind::NotLocal:
      return "the gate is not at Local (it is " + found_.debug() + "), so no Move can start";
    case Kind::Stale:
      return "the gate moved on (it is now " + found_.debug() + "), so this step is stale";
  }
  return {};
}

std::string_view lapse_message(Lapse lapse) {
  switch (lapse) {
    case Lapse::Engine:
      return "korvaned stopped renewing its lease, so capture brought the keyboard home";
    case Lapse::Answers:
      return "the other computer's answers stopped renewing the lease, so capture brought the "
             "keyboard home";
  }
  return {};
}

Result<Generation, GateError> GateWord::begin(std::uint64_t now) {
  std::uint64_t word = word_.load(std::memory_order_acquire);
  for (;;) {
    GateState s = GateState::decode(word);
    if (s.kind != GatePosition::Local) return Err{GateError::not_local(s)};
    deadline_.store(add_ms(now, lease_ms_), std::memory_order_release);
    answer_deadline_.store(add_ms(now, answer_lease_ms_), std::memory_order_release);
    Generation g = s.generation.next();
    std::uint64_t next = GateState{GatePosition::Hold, false, 1, g}.encode();
    if (word_.compare_exchange_weak(word, next, std::memory_order_acq_rel,
                                    std::memory_order_acquire)) {
      return g;
    }
  }
}

namespace {

// One shape for `hold` and `forward`: the word of generation g away from Local moves to `to`
// with a fresh lease; at `to` already it only has its lease renewed, as long as it stays on g.
Status<GateError> move_within(std::atomic<std::uint64_t>& word_ref,
                              std::atomic<std::uint64_t>& deadline, std::uint64_t lease_ms,
                              Generation g, std::uint64_t now, GatePosition to) {
  std::uint64_t word = word_ref.load(std::memory_order_acquire);
  for (;;) {
    GateState s = GateState::decode(word);
    if (s.kind == GatePosition::Local || s.generation != g) return Err{GateError::stale(s)};
    deadline.store(add_ms(now, lease_ms), std::memory_order_release);
    if (s.kind == to) {
      GateState again = GateState::decode(word_ref.load(std::memory_order_acquire));
      if (again.kind == GatePosition::Local || again.generation != g) {
        return Err{GateError::stale(again)};
      }
      return kOk;
    }
    if (word_ref.compare_exchange_weak(word, with_position(word, to), std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
      return kOk;
    }
  }
}

}  // namespace

Status<GateError> GateWord::hold(Generation g, std::uint64_t now) {
  return move_within(word_, deadline_, lease_ms_, g, now, GatePosition::Hold);
}

Status<GateError> GateWord::forward(Generation g, std::uint64_t now) {
  return move_within(word_, deadline_, lease_ms_, g, now, GatePosition::Remote);
}

bool GateWord::renew(Generation g, std::uint64_t now) {
  GateState s = load();
  if (s.kind == GatePosition::Local || s.generation != g) return false;
  deadline_.store(add_ms(now, lease_ms_), std::memory_order_release);
  return true;
}

bool GateWord::renew_answers(Generation g, std::uint64_t now) {
  GateState s = load();
  if (s.kind == GatePosition::Local || s.generation != g) return false;
  answer_deadline_.store(add_ms(now, answer_lease_ms_), std::memory_order_release);
  return true;
}

HomeResult GateWord::end(bool guard, std::uint64_t now) {
  std::uint64_t word = word_.load(std::memory_order_acquire);
  for (;;) {
    GateState s = GateState::decode(word);
    if (s.kind == GatePosition::Local && s.guard == guard) return {s.generation, false};
    if (guard) came_home_at_.store(now, std::memory_order_release);
    GateState home{GatePosition::Local, guard, 0, s.generation.next()};
    if (word_.compare_exchange_weak(word, home.encode(), std::memory_order_acq_rel,
                                    std::memory_order_acquire)) {
      return {home.generation, true};
    }
  }
}

bool GateWord::clear_guard(Generation g) {
  std::uint64_t word = word_.load(std::memory_order_acquire);
  for (;;) {
    GateState s = GateState::decode(word);
    if (s.kind != GatePosition::Local || !s.guard || s.generation != g) return false;
    if (word_.compare_exchange_weak(word, word & ~kLowBits, std::memory_order_acq_rel,
                                    std::memory_order_acquire)) {
      return true;
    }
  }
}

std::optional<Lapsed> GateWord::lapse(std::uint64_t now) {
  std::uint64_t word = word_.load(std::memory_order_acquire);
  for (;;) {
    GateState s = GateState::decode(word);
    if (s.kind == GatePosition::Local) return std::nullopt;
    const bool engine_out = now >= deadline_.load(std::memory_order_acquire);
    const bool answers_out = now >= answer_deadline_.load(std::memory_order_acquire);
    if (!engine_out && !answers_out) return std::nullopt;
    // When both ran out the answers stopped first or together: the peer is the one gone.
    const Lapse which = engine_out && !answers_out ? Lapse::Engine : Lapse::Answers;
    came_home_at_.store(now, std::memory_order_release);
    if (word_.compare_exchange_weak(word, home_guarded(s), std::memory_order_acq_rel,
                                    std::memory_order_acquire)) {
      return Lapsed{which, s.generation.next()};
    }
  }
}

std::optional<Generation> GateWord::come_home(std::uint64_t now) {
  std::uint64_t word = word_.load(std::memory_order_acquire);
  for (;;) {
    GateState s = GateState::decode(word);
    if (s.kind == GatePosition::Local && s.guard) return std::nullopt;
    came_home_at_.store(now, std::memory_order_release);
    if (word_.compare_exchange_weak(word, home_guarded(s), std::memory_order_acq_rel,
                                    std::memory_order_acquire)) {
      return s.generation.next();
    }
  }
}

}  // namespace kr_core::gate
