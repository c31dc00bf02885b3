#pragma once

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kr_core/result.hpp"

namespace kr_core::gate {

// Where keyboard and mouse stand.
enum class GatePosition : std::uint8_t {
  Local = 0,   // input goes to this computer
  Hold = 1,    // input is captured and held back
  Remote = 2,  // input is captured and forwarded to the route's seat
};

// "Local", "Hold" or "Remote"; the display and debug forms are the same word.
std::string_view position_word(GatePosition position);

// A move counter; the gate word keeps its low 53 bits.
struct Generation {
  static constexpr unsigned kBits = 53;
  static constexpr std::uint64_t kMask = (std::uint64_t{1} << kBits) - 1;

  std::uint64_t value = 0;

  // The next generation, wrapping within the 53 bits the word keeps.
  Generation next() const { return Generation{(value + 1) & kMask}; }
  // "Generation(7)".
  std::string debug() const;

  auto operator<=>(const Generation&) const = default;
};

// A decoded snapshot of the gate word.
struct GateState {
  GatePosition kind = GatePosition::Local;
  bool guard = false;
  std::uint8_t target = 0;
  Generation generation;

  // Bits 0-1 the position (3 reads as Remote), bit 2 the guard, bits 3-10 the target byte,
  // bits 11-63 the generation.
  static GateState decode(std::uint64_t word);
  std::uint64_t encode() const;

  // "GateState { kind: Hold, guard: false, target: 1, generation: Generation(7) }".
  std::string debug() const;

  bool operator==(const GateState&) const = default;
};

// Why a step on the gate word was refused, with the word as it was found.
class GateError {
 public:
  enum class Kind : std::uint8_t { NotLocal, Stale };

  static GateError not_local(GateState found) { return {Kind::NotLocal, found}; }
  static GateError stale(GateState found) { return {Kind::Stale, found}; }

  Kind kind() const { return kind_; }
  const GateState& found() const { return found_; }
  std::string message() const;

  bool operator==(const GateError&) const = default;

 private:
  GateError(Kind kind, GateState found) : kind_(kind), found_(found) {}
  Kind kind_;
  GateState found_;
};

// Which lease ran out when the input thread brought input home by itself.
enum class Lapse : std::uint8_t {
  Engine,   // korvaned stopped renewing its lease
  Answers,  // the other computer's answers stopped renewing it
};

// The sentence the input thread reports on the capture queue for a lapse.
std::string_view lapse_message(Lapse lapse);

// Input brought home by the input thread: which lease lapsed and the generation it made.
struct Lapsed {
  Lapse lease;
  Generation generation;
  bool operator==(const Lapsed&) const = default;
};

// What `end` did: the generation after the call (the guard's generation), and whether this
// call moved the word (false when it was already home as asked).
struct HomeResult {
  Generation generation;
  bool moved = false;
  bool operator==(const HomeResult&) const = default;
};

// The record that the engine shares with the input thread. Only `word` is changed by
// compare-and-swap; the times beside it are plain 64-bit stores made before the word is swapped,
// so whoever reads the new word also reads the times written for it.
class GateWord {
 public:
  static constexpr std::uint64_t kLeaseMs = 1500;
  // The route's seat pings every 250 ms; its answers hold the lease for six of them.
  static constexpr std::uint64_t kAnswerLeaseMs = 1500;

  GateWord() = default;
  GateWord(const GateWord&) = delete;
  GateWord& operator=(const GateWord&) = delete;

  // The handle through which the engine and the input thread share one record.
  static std::shared_ptr<GateWord> make() { return std::make_shared<GateWord>(); }

  GateState load() const { return GateState::decode(word_.load(std::memory_order_acquire)); }
  std::uint64_t deadline() const { return deadline_.load(std::memory_order_acquire); }
  std::uint64_t answer_deadline() const { return answer_deadline_.load(std::memory_order_acquire); }
  std::uint64_t came_home_at() const { return came_home_at_.load(std::memory_order_acquire); }
  std::uint64_t lease_ms() const { return lease_ms_; }
  std::uint64_t answer_lease_ms() const { return answer_lease_ms_; }

  // Engine side.
  // Local -> Hold with target 1 and the next generation, both leases started; the new
  // generation is the route's from now on. Refused with NotLocal when input is not Local.
  Result<Generation, GateError> begin(std::uint64_t now);
  // Remote of generation g -> Hold with a fresh lease; Hold of g only renews the lease.
  Status<GateError> hold(Generation g, std::uint64_t now);
  // Hold of generation g -> Remote with a fresh lease; Remote of g only renews the lease.
  Status<GateError> forward(Generation g, std::uint64_t now);
  // Pushes the engine's lease on while the word is away from Local and of generation g; the
  // word itself is not written. True when the lease was renewed.
  bool renew(Generation g, std::uint64_t now);
  // Pushes the answer lease on while the word is away from Local and of generation g: called
  // when an answer of the route's seat arrives. True when the lease was renewed.
  bool renew_answers(Generation g, std::uint64_t now);
  // Brings input home (Local, next generation), with or without the guard; does nothing when
  // the word is already Local with that guard. The generation after the call is the guard's
  // generation for `clear_guard`.
  HomeResult end(bool guard, std::uint64_t now);
  // Clears the guard while the word is Local with the guard set and of generation g.
  // True when this call cleared it.
  bool clear_guard(Generation g);

  // Input-thread side.
  // While Hold or Remote and a lease has run out at `now`: input comes home with the guard
  // and the next generation. Returns which lease lapsed, or nothing when none did: the engine
  // only when its lease ran out while the answers' was still ahead, else the answers.
  std::optional<Lapsed> lapse(std::uint64_t now);
  // Capture was lost: input comes home with the guard and the next generation, unless it is
  // already Local with the guard. Returns the new generation when this call moved the word.
  std::optional<Generation> come_home(std::uint64_t now);

 private:
  std::atomic<std::uint64_t> word_{0};
  std::atomic<std::uint64_t> deadline_{0};
  std::atomic<std::uint64_t> answer_deadline_{0};
  std::atomic<std::uint64_t> came_home_at_{0};
  const std::uint64_t lease_ms_ = kLeaseMs;
  const std::uint64_t answer_lease_ms_ = kAnswerLeaseMs;
};

// Adds two times in milliseconds, stopping at the largest 64-bit value.
constexpr std::uint64_t add_ms(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace kr_core::gate

template <>
struct fmt::formatter<kr_core::gate::GatePosition> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(kr_core::gate::GatePosition p, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(kr_core::gate::position_word(p), ctx);
  }
};
template <>
struct fmt::formatter<kr_core::gate::GateError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kr_core::gate::GateError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
