#pragma once
// Locking: the lock request, the lock thread's outcome, and the Lock and LockState messages
// between computers.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "engine/ports/lock.hpp"
#include "engine/subsystem.hpp"
#include "kr_core/msg/desk_kinds.hpp"
#include "kr_rt/oneshot_fwd.hpp"

namespace korvaned::engine::lock {

// Locks this computer through the lock thread, and another computer by a Lock message; the
// requester waits for the outcome either way. Locks this computer when another one asks it.
class LockKeeper final : public Subsystem {
 public:
  // `channel`: the lock thread's requests; none when it did not start.
  LockKeeper(Identity& who, Seats& seats, LinkSender& link, Waiters& waiters,
             std::optional<kr_rt::Sender<LockRequest>> channel);

  bool on_peer_message(const kr_core::id::SeatId& sender,
                       const kr_core::msg::ControlMessage& message) override;
  bool on_worker_event(WorkerEvent& event) override;
  bool answer(kr_api::RequestItem& item) override;

 private:
  void lock(const kr_api::Request::Lock& request, kr_rt::OnceSender<kr_api::Response> reply,
            std::chrono::steady_clock::time_point deadline);
  void on_lock_done(worker::LockDone done);
  void on_peer_lock(const kr_core::id::SeatId& sender, std::uint32_t id);
  void on_peer_lock_state(const kr_core::id::SeatId& sender, const kr_core::msg::LockState& state);
  // Tells a computer that asked this one to lock what came of it.
  void answer_lock(const kr_core::id::SeatId& seat, std::uint32_t id, kr_core::msg::LockReply reply,
                   std::string_view detail);
  std::uint32_t take_lock_number();

  Identity& who_;
  Seats& seats_;
  LinkSender& link_;
  Waiters& waiters_;
  std::optional<kr_rt::Sender<LockRequest>> channel_;
  // The number the next lock takes; this computer's own lock that the lock thread carries out;
  // the id of the latest Lock of each computer whose lock it carries out.
  std::uint32_t next_lock_number_ = 1;
  std::optional<std::uint32_t> local_lock_;
  std::map<kr_core::id::SeatId, std::uint32_t> peer_locks_;
};

}  // namespace korvaned::engine::lock
