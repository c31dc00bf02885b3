#pragma once

#include "kr_core/id.hpp"
#include "kr_link/pair/pair_code.hpp"
#include "kr_link/pair/pair_error.hpp"
#include "kr_rt/clock.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace kr_link::pair {

// One opening of the window as the pairing exchange works with it.
struct WindowOpening {
  std::uint64_t token = 0;
  PairCode code;
  bool operator==(const WindowOpening&) const = default;
};

// The answer of a proof check against the window.
struct ProofCheck {
  enum class Kind : std::uint8_t { Match, Wrong, Refused };
  Kind kind = Kind::Refused;
  std::uint32_t tries_left = 0;                      // Wrong
  PairFailReason reason = PairFailReason::NoWindow;  // Refused: NoWindow or Burned

  static ProofCheck match() { return {Kind::Match, 0, PairFailReason::Other}; }
  static ProofCheck wrong(std::uint32_t left) { return {Kind::Wrong, left, PairFailReason::Other}; }
  static ProofCheck refused(PairFailReason r) { return {Kind::Refused, 0, r}; }
  bool operator==(const ProofCheck&) const = default;
};

// The pairing window: while a person has it open, this computer accepts one pairing from a
// computer that proves it knows the code. Every operation takes the window's own lock briefly
// and never waits while holding it; announcing and reporting a change is the caller's part, after
// the call returns.
class PairWindow {
 public:
  static constexpr std::uint64_t kOpenForMs = 600'000;
  static constexpr std::uint32_t kTries = 3;

  using Secret = std::array<std::uint8_t, 32>;

  // Age counts on `clock`, which must outlive the window.
  explicit PairWindow(const kr_rt::Clock& clock) : clock_(clock) {}

  // Opens the window with `code`, replacing any open one: a new token, no proofs counted,
  // ten minutes from now.
  WindowOpening open(PairCode code);

  // The open window's token and code while it can take a pairing: open, at most two proofs
  // counted, younger than ten minutes.
  std::optional<WindowOpening> window_for_pake() const;
  // Whether the window can take a pairing now (the TLS layer's question). It takes no lock:
  // a handshake asks it under the endpoint's lock, which never nests another.
  bool open_for_pairing() const;
  // Whether the window is open, whatever its age and proofs (what the announcement carries).
  bool is_open() const;

  // Counts one proof against the opening `token` and compares the joiner's MAC with the one
  // expected from the SPAKE2 key, both seat keys and the exported secret, in one step.
  ProofCheck check_proof(std::uint64_t token, const kr_core::id::SeatId& joiner,
                         const kr_core::id::SeatId& listener, const Secret& spake_key,
                         const Secret& exported, const Secret& received_mac);

  // A pairing succeeded: closes the window when it is still the opening `token`.
  bool take_window(std::uint64_t token);

  // Closes the open window; with `only_this`, only when it is the opening `token`.
  bool close(bool only_this, std::uint64_t token);

 private:
  std::uint64_t age_ms(std::uint64_t now) const { return now > opened_ms_ ? now - opened_ms_ : 0; }
  // Publishes, after every change, until when the window can take a pairing (0: it cannot).
  void publish_locked();

  const kr_rt::Clock& clock_;
  mutable std::mutex mu_;
  std::uint64_t token_ = 0;
  std::uint64_t next_token_ = 0;
  std::uint64_t opened_ms_ = 0;
  PairCode code_;
  std::uint32_t proofs_ = 0;
  bool open_ = false;
  std::atomic<std::uint64_t> usable_until_ms_{0};
};

}  // namespace kr_link::pair
