// The lock request: this computer's lock goes to the lock thread, another computer's as a Lock
// message; the requester waits for the outcome either way.

#include <fmt/format.h>

#include "engine/engine.hpp"
#include "engine/requests/arms.hpp"
#include "engine/requests/seat_words.hpp"

namespace korvaned::engine::requests {

namespace {

using kr_api::Response;
using kr_api::Said;
constexpr std::string_view kTarget = "korvaned::engine::lock";

Response not_connected(const std::string& name) {
  return Response::failed(fmt::format("{} was not locked: it is not connected", name),
                          Said::make("lock_offline").with("seat", name));
}

}  // namespace

void Arms::lock(Engine& e, const kr_api::Request::Lock& request, Reply reply,
                std::chrono::steady_clock::time_point deadline) {
  auto park = [&](std::optional<kr_core::id::SeatId> seat, std::uint32_t number) {
    e.waiters_.park(wait_for::Lock{std::move(seat), number}, std::move(reply), e.now_ms(),
                    deadline - std::chrono::steady_clock::now());
  };
  if (!request.seat || *request.seat == e.parts_.own_name) {
    if (e.local_lock_) return park(std::nullopt, *e.local_lock_);
    auto sent = lock::send_to_lock(e.parts_.lock, LockRequest{std::nullopt});
    if (!sent.ok()) {
      const std::string& me = e.parts_.own_name;
      (void)reply.send(
          Response::failed(fmt::format("{} was not locked: {}", me, sent.error()),
                           Said::make("lock_failed").with("seat", me).with("why", sent.error())));
      return;
    }
    e.local_lock_ = e.take_lock_number();
    return park(std::nullopt, *e.local_lock_);
  }

  auto name = seat_name_arg(*request.seat);
  if (!name.ok()) {
    (void)reply.send(std::move(name).error());
    return;
  }
  std::optional<kr_core::id::SeatId> seat;
  {
    std::shared_lock lock(e.parts_.roster->lock);
    if (const auto* p = e.parts_.roster->roster.find_by_name(name.value().view())) seat = p->id;
  }
  if (!seat) {
    (void)reply.send(no_such_peer(*request.seat));
    return;
  }
  const std::string shown = e.seat_name(*seat);
  const auto entry = e.seats_.find(*seat);
  if (entry == e.seats_.end()) {
    (void)reply.send(not_connected(shown));
    return;
  }
  if (!entry->second.has("session.lock.v1")) {
    (void)reply.send(Response::failed(
        fmt::format("{} was not locked: its Korvane is older and cannot be locked from here; "
                    "update it",
                    shown),
        Said::make("lock_older").with("seat", shown)));
    return;
  }
  if (auto number = e.waiters_.first_lock(seat)) return park(seat, *number);
  const std::uint32_t number = e.take_lock_number();
  auto sent = e.parts_.link->send(*seat, kr_core::msg::Lock{number});
  if (!sent.ok()) {
    kr_rt::log::warn(
        kTarget, fmt::format("{} could not be asked to lock: {}", shown, sent.error().message()));
    (void)reply.send(not_connected(shown));
    return;
  }
  kr_rt::log::info(kTarget, fmt::format("{} is asked to lock", shown));
  park(seat, number);
}

}  // namespace korvaned::engine::requests
