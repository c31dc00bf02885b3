#pragma once

// The waiting receive shared by the queue and the one-shot channel: try to take a value, and
// while there is none but a sender may still send, wait on the channel's signal.

#include <chrono>

#include "kr_core/result.hpp"
#include "kr_rt/channel_error.hpp"
#include "kr_rt/signal.hpp"

namespace kr_rt::detail {

// Thread: `try_recv` until it gives a value or `closed`; `timed_out` once the deadline passed
// with nothing taken.
template <class TryRecv>
auto recv_until(Signal& ready, Signal::TimePoint deadline, TryRecv try_recv) {
  for (;;) {
    auto r = try_recv();
    if (r.ok() || r.error() == RecvError::closed) return r;
    if (!ready.wait_until(deadline)) {
      r = try_recv();
      if (!r.ok() && r.error() == RecvError::empty) r = kr_core::Err{RecvError::timed_out};
      return r;
    }
  }
}

}  // namespace kr_rt::detail
