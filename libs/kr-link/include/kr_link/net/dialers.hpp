#pragma once
// The redial handles: at most one redial task per computer, each with its stop flag and its
// wake-up count.
//
// Rule: one lock, taken alone and held for one update of the handles; a task's own reads of its
// handle take no lock.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "kr_core/id.hpp"

namespace kr_link::net {

// One computer's redial task: stopped once, woken any number of times. Wake-ups are counted,
// not flagged, so the task can tell one it has not served yet however it raced its waits.
struct RedialHandle {
  std::atomic<bool> stopped{false};
  std::atomic<std::uint64_t> wakes{0};
};

class Dialers {
 public:
  // What `ensure` did: made a handle for a task to start, woke the task there, or neither.
  struct Ensured {
    std::shared_ptr<RedialHandle> made;
    bool woken = false;
  };
  // A handle for `peer` exists afterwards unless the dialers are closed; `wake` counts a wake-up
  // on one that was there already (a task just started is not woken).
  Ensured ensure(const kr_core::id::SeatId& peer, bool wake);
  // Stops the computer's task and takes its handle out.
  void stop(const kr_core::id::SeatId& peer);
  // Stops every task; no handle is made from now on.
  void close();
  // A task that ends takes its handle out, unless another handle took its place.
  void drop(const kr_core::id::SeatId& peer, const std::shared_ptr<RedialHandle>& handle);
  // Counts a wake-up on every handle whose computer is not in `up`.
  void wake_all_but(const std::vector<kr_core::id::SeatId>& up);

 private:
  std::mutex mu_;
  bool closed_ = false;
  std::map<kr_core::id::SeatId, std::shared_ptr<RedialHandle>> handles_;
};

}  // namespace kr_link::net
