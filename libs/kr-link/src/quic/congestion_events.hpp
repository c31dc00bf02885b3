#pragma once
// How many times a connection met congestion. ngtcp2 0.12 keeps no such count: what it shows is
// when its latest congestion recovery began, and whether its round-trip estimate stands. A new
// recovery start is one event; an estimate thrown away once it stood is a persistent congestion
// (a run of losses longer than the probe timeout allows), after which no recovery is in force,
// so it shows only there. ngtcp2 also throws the estimate away when the other side's address
// changes; such a move counts as one event too.

#include <cstdint>

namespace kr_link::quic::ng {

class CongestionEvents {
 public:
  // ngtcp2's value for "no time".
  static constexpr std::uint64_t kNever = UINT64_MAX;

  // After each call that may declare packets lost (a packet read, the timers run): when the
  // latest recovery began, and when the first round-trip sample was taken, each kNever for none.
  void observe(std::uint64_t recovery_start, std::uint64_t first_rtt_sample) {
    if (recovery_start != kNever && recovery_start != recovery_start_) ++count_;
    recovery_start_ = recovery_start;
    if (first_rtt_sample == kNever && sampled_) ++count_;
    sampled_ = first_rtt_sample != kNever;
  }

  std::uint64_t count() const { return count_; }

 private:
  std::uint64_t recovery_start_ = kNever;
  bool sampled_ = false;
  std::uint64_t count_ = 0;
};

}  // namespace kr_link::quic::ng
