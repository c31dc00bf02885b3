#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kr_api/response.hpp"
#include "kr_core/id.hpp"
#include "kr_rt/oneshot.hpp"

namespace korvaned::engine {

namespace wait_for {
struct Move {
  kr_core::id::SeatId seat;
};
struct Home {};
struct Pair {};
// A request handed to the Bluetooth worker, by its number.
struct Bluetooth {
  std::uint64_t number = 0;
};
// A lock of this computer (no seat) or of another one, by its lock number.
struct Lock {
  std::optional<kr_core::id::SeatId> seat;
  std::uint32_t number = 0;
};
}  // namespace wait_for

// What a parked request waits for.
using WaitFor = std::variant<wait_for::Move, wait_for::Home, wait_for::Pair, wait_for::Bluetooth,
                             wait_for::Lock>;

// A waiter falls due this long before the server's own deadline for its request, so that its
// own sentence still reaches the client.
inline constexpr std::uint64_t kWaiterMarginMs = 250;

// Requests waiting for an outcome, in the order they were parked. Each is answered once: by
// the outcome it waits for, by its deadline, or when the engine stops.
class Waiters {
 public:
  using Reply = kr_rt::OnceSender<kr_api::Response>;
  // The name shown for a seat in a waiter's deadline sentence; none: this computer.
  using NameOf = std::function<std::string(const std::optional<kr_core::id::SeatId>&)>;

  // Parks a request whose server deadline is `deadline`, `left` from now on the engine clock.
  void park(WaitFor what, Reply reply, std::uint64_t now_ms,
            std::chrono::steady_clock::duration left);
  // Answers every waiter that `outcome` settles (a move only for the same seat) with a copy of
  // `response`; the others keep their order.
  void settle(const WaitFor& outcome, const kr_api::Response& response);
  // Answers every move waiter with a copy of `response`, but those for `keep`.
  void settle_moves_except(const std::optional<kr_core::id::SeatId>& keep,
                           const kr_api::Response& response);
  // Answers every waiter whose deadline is not after `now` with its kind's sentence.
  void expire(std::uint64_t now, const NameOf& name_of);
  // Answers every waiter: korvaned stopped before it finished.
  void stop_all();
  // Whether a waiter of `outcome`'s kind (and key) is parked.
  bool has(const WaitFor& outcome) const;
  // The lock number of the first lock waiter for `seat` (none: this computer), if one is parked.
  std::optional<std::uint32_t> first_lock(const std::optional<kr_core::id::SeatId>& seat) const;
  // The earliest waiter deadline, or none.
  std::optional<std::uint64_t> deadline() const;
  std::size_t size() const { return list_.size(); }

 private:
  struct Waiter {
    WaitFor what;
    Reply reply;
    std::uint64_t deadline_ms = 0;
  };
  std::vector<Waiter> list_;
};

// The answer to a waiter whose deadline came first.
kr_api::Response overdue_answer(const WaitFor& what, const std::string& seat_name);

}  // namespace korvaned::engine
