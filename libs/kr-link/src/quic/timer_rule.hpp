#pragma once
// When a connection's timer task is woken for a deadline, and when it then fires.
//
// Re-arming the timer costs the runtime a turn of the task and the kernel a timer update, and a
// connection's deadline moves earlier all the time by little (a new loss-detection time) or for
// a moment (an acknowledgement owed, which the next packet out then carries). An expiry may
// therefore be served late by at most kTimerSlack, never early:
// - a deadline that the armed time serves no more than kTimerSlack after it (or after it was
//   published, when it has passed already) leaves the timer alone;
// - a task woken for an earlier deadline fires no sooner than kTimerSlack after it woke, unless
//   it was armed sooner than that already, and never before the deadline.
// The slack is the timer granularity QUIC's loss recovery assumes (1 ms), far inside the 25 ms
// this side tells the other it may hold an acknowledgement back.

#include <algorithm>
#include <cstdint>

namespace kr_link::quic::detail {

using TimerStamp = std::uint64_t;  // nanoseconds on the steady clock, as ngtcp2 counts them

inline constexpr TimerStamp kTimerSlack = 1'000'000;

// Whether a deadline `due`, published at `now` while the task waits to fire at `armed`, must
// wake it: else it would be served later than kTimerSlack after the deadline or after `now`.
inline bool timer_wakes_for(TimerStamp due, TimerStamp now, TimerStamp armed) {
  const TimerStamp from = std::max(due, now);
  return from < armed && armed - from > kTimerSlack;
}

// When a task woken at `now` for the deadline `due` fires, having been armed for `armed`.
inline TimerStamp timer_fires_at(TimerStamp due, TimerStamp now, TimerStamp armed) {
  const TimerStamp soonest = now > UINT64_MAX - kTimerSlack ? UINT64_MAX : now + kTimerSlack;
  return std::max(due, std::min(armed, soonest));
}

}  // namespace kr_link::quic::detail
