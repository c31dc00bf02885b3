// Locking: what comes of the lock request, the lock thread's outcome and another computer's
// Lock and LockState.

#include "engine/lock/lock_keeper.hpp"

#include <fmt/format.h>

#include <shared_mutex>

#include "engine/lock/lock_number.hpp"
#include "engine/requests/seat_words.hpp"
#include "engine/seat_entry.hpp"
#include "engine/waiters.hpp"
#include "kr_api/request_item.hpp"
#include "kr_core/msg/text.hpp"
#include "kr_link/link.hpp"
#include "kr_rt/log.hpp"
#include "kr_store/roster_writer.hpp"

namespace korvaned::engine::lock {

namespace {

namespace msg = kr_core::msg;
using kr_api::Response;
using kr_api::Said;
using kr_core::id::SeatId;
constexpr std::string_view kTarget = "korvaned::engine::lock";
// How long the lock thread waits for the lock screen, as sentences print it.
constexpr std::string_view kLockWait = "2s";
// A LockState's detail is at most this long.
constexpr std::size_t kLockDetailBytes = 200;

Response not_connected(const std::string& name) {
  return Response::failed(fmt::format("{} was not locked: it is not connected", name),
                          Said::make("lock_offline").with("seat", name));
}

}  // namespace

LockKeeper::LockKeeper(Identity& who, Seats& seats, LinkSender& link, Waiters& waiters,
                       std::optional<kr_rt::Sender<LockRequest>> channel)
    : who_(who), seats_(seats), link_(link), waiters_(waiters), channel_(std::move(channel)) {}

bool LockKeeper::on_peer_message(const SeatId& sender, const msg::ControlMessage& message) {
  if (const auto* m = message.as<msg::Lock>()) {
    on_peer_lock(sender, m->id);
    return true;
  }
  if (const auto* m = message.as<msg::LockState>()) {
    on_peer_lock_state(sender, *m);
    return true;
  }
  return false;
}

bool LockKeeper::on_worker_event(WorkerEvent& event) {
  auto* done = std::get_if<worker::LockDone>(&event);
  if (!done) return false;
  on_lock_done(std::move(*done));
  return true;
}

bool LockKeeper::answer(kr_api::RequestItem& item) {
  const auto* request = std::get_if<kr_api::Request::Lock>(&item.request.value);
  if (!request) return false;
  lock(*request, std::move(item.reply), item.deadline);
  return true;
}

std::uint32_t LockKeeper::take_lock_number() {
  const std::uint32_t n = next_lock_number_;
  next_lock_number_ = lock_number_after(n);
  return n;
}

void LockKeeper::lock(const kr_api::Request::Lock& request,
                      kr_rt::OnceSender<kr_api::Response> reply,
                      std::chrono::steady_clock::time_point deadline) {
  auto park = [&](std::optional<SeatId> seat, std::uint32_t number) {
    waiters_.park(wait_for::Lock{std::move(seat), number}, std::move(reply), who_.now(),
                  deadline - std::chrono::steady_clock::now());
  };
  if (!request.seat || *request.seat == who_.own_name()) {
    if (local_lock_) return park(std::nullopt, *local_lock_);
    auto sent = send_to_lock(channel_, LockRequest{std::nullopt});
    if (!sent.ok()) {
      const std::string& me = who_.own_name();
      (void)reply.send(
          Response::failed(fmt::format("{} was not locked: {}", me, sent.error()),
                           Said::make("lock_failed").with("seat", me).with("why", sent.error())));
      return;
    }
    local_lock_ = take_lock_number();
    return park(std::nullopt, *local_lock_);
  }

  auto name = requests::seat_name_arg(*request.seat);
  if (!name.ok()) {
    (void)reply.send(std::move(name).error());
    return;
  }
  std::optional<SeatId> seat;
  {
    kr_store::SharedRoster& roster = seats_.roster();
    std::shared_lock lock(roster.lock);
    if (const auto* p = roster.roster.find_by_name(name.value().view())) seat = p->id;
  }
  if (!seat) {
    (void)reply.send(requests::no_such_peer(*request.seat));
    return;
  }
  const std::string shown = who_.seat_name(*seat);
  const SeatEntry* entry = seats_.connected_entry(*seat);
  if (!entry) {
    (void)reply.send(not_connected(shown));
    return;
  }
  if (!entry->has("session.lock.v1")) {
    (void)reply.send(Response::failed(
        fmt::format("{} was not locked: its Korvane is older and cannot be locked from here; "
                    "update it",
                    shown),
        Said::make("lock_older").with("seat", shown)));
    return;
  }
  if (auto number = waiters_.first_lock(seat)) return park(seat, *number);
  const std::uint32_t number = take_lock_number();
  auto sent = link_.send(*seat, msg::Lock{number});
  if (!sent.ok()) {
    kr_rt::log::warn(
        kTarget, fmt::format("{} could not be asked to lock: {}", shown, sent.error().message()));
    (void)reply.send(not_connected(shown));
    return;
  }
  kr_rt::log::info(kTarget, fmt::format("{} is asked to lock", shown));
  park(seat, number);
}

void LockKeeper::answer_lock(const SeatId& seat, std::uint32_t id, msg::LockReply reply,
                             std::string_view detail) {
  auto sent = link_.send(
      seat, msg::LockState{reply, std::string(msg::cut_text(detail, kLockDetailBytes)), id});
  if (!sent.ok()) {
    kr_rt::log::debug(kTarget, fmt::format("{} could not be told what came of its lock: {}",
                                           who_.seat_name(seat), sent.error().message()));
  }
}

void LockKeeper::on_lock_done(worker::LockDone done) {
  const std::string& me = who_.own_name();
  for (const auto& asker : done.askers) {
    if (!asker) {
      if (!local_lock_) continue;
      const std::uint32_t number = *local_lock_;
      local_lock_.reset();
      Response answer = Response::Done{fmt::format("{} is locked", me)};
      if (!done.outcome.ok()) {
        const std::string& why = done.outcome.error();
        kr_rt::log::warn(kTarget, fmt::format("this computer could not be locked: {}", why));
        answer = Response::failed(fmt::format("{} was not locked: {}", me, why),
                                  Said::make("lock_failed").with("seat", me).with("why", why));
      } else if (done.outcome.value()) {
        kr_rt::log::warn(kTarget, fmt::format("this computer was asked to lock and its system "
                                              "took it, but did not show the lock screen within {}",
                                              kLockWait));
        answer = Response::failed(
            fmt::format(
                "{} was asked to lock, but did not show its lock screen: look at its screen", me),
            Said::make("lock_unconfirmed").with("seat", me));
      } else {
        kr_rt::log::info(kTarget, "this computer is locked, as asked here");
      }
      waiters_.settle(wait_for::Lock{std::nullopt, number}, answer);
      continue;
    }
    auto entry = peer_locks_.find(*asker);
    if (entry == peer_locks_.end()) continue;
    const std::uint32_t id = entry->second;
    peer_locks_.erase(entry);
    const std::string name = who_.seat_name(*asker);
    if (!done.outcome.ok()) {
      const std::string& why = done.outcome.error();
      kr_rt::log::warn(kTarget,
                       fmt::format("this computer could not be locked for {}: {}", name, why));
      answer_lock(*asker, id, msg::LockReply::Failed, why);
    } else if (done.outcome.value()) {
      kr_rt::log::warn(kTarget,
                       fmt::format("this computer was asked to lock by {} and its system took it, "
                                   "but did not show the lock screen within {}",
                                   name, kLockWait));
      answer_lock(*asker, id, msg::LockReply::NotShown,
                  "its system took the lock but did not show the lock screen: look at its screen");
    } else {
      kr_rt::log::info(kTarget, fmt::format("this computer is locked, as {} asked", name));
      answer_lock(*asker, id, msg::LockReply::Locked, "");
    }
  }
}

void LockKeeper::on_peer_lock(const SeatId& sender, std::uint32_t id) {
  bool may_type = false;
  {
    kr_store::SharedRoster& roster = seats_.roster();
    std::shared_lock lock(roster.lock);
    for (const auto& peer : roster.roster.peers) {
      if (peer.id == sender) may_type = peer.grants.keyboard;
    }
  }
  const std::string name = who_.seat_name(sender);
  if (!may_type) {
    kr_rt::log::warn(kTarget, fmt::format("{} asked to lock this computer and was refused: it "
                                          "may not type here",
                                          name));
    answer_lock(sender, id, msg::LockReply::NotAllowed, "");
    return;
  }
  kr_rt::log::info(kTarget, fmt::format("{} asked to lock this computer", name));
  if (auto pending = peer_locks_.find(sender); pending != peer_locks_.end()) {
    pending->second = id;  // the lock under way answers the newest id
    return;
  }
  auto sent = send_to_lock(channel_, LockRequest{sender});
  if (!sent.ok()) {
    answer_lock(sender, id, msg::LockReply::Failed, sent.error());
    return;
  }
  peer_locks_.insert_or_assign(sender, id);
}

void LockKeeper::on_peer_lock_state(const SeatId& sender, const msg::LockState& state) {
  const std::string name = who_.seat_name(sender);
  const std::optional<std::uint32_t> number = waiters_.first_lock(sender);
  if (!number || (state.id != 0 && state.id != *number)) {
    kr_rt::log::info(kTarget, fmt::format("{} said what came of a lock no request waits for any "
                                          "more (request {}): let go",
                                          name, state.id));
    return;
  }
  Response answer = Response::Done{fmt::format("{} is locked", name)};
  switch (state.reply) {
    case msg::LockReply::Locked:
      kr_rt::log::info(kTarget, fmt::format("{} is locked", name));
      break;
    case msg::LockReply::NotAllowed:
      kr_rt::log::warn(kTarget, fmt::format("{} did not lock: it does not let this computer type "
                                            "there",
                                            name));
      answer = Response::failed(fmt::format("{} was not locked: it does not let this computer "
                                            "type there, so it does not let it lock it either",
                                            name),
                                Said::make("lock_not_granted").with("seat", name));
      break;
    case msg::LockReply::NotShown:
      kr_rt::log::warn(kTarget,
                       fmt::format("{} took the lock but did not show its lock screen", name));
      answer = Response::failed(
          fmt::format("{} was asked to lock, but did not show its lock screen: look at its screen",
                      name),
          Said::make("lock_unconfirmed").with("seat", name));
      break;
    default: {
      const std::string why = state.detail.empty() ? "it did not say why" : state.detail;
      kr_rt::log::warn(kTarget, fmt::format("{} could not lock: {}", name, why));
      answer = Response::failed(fmt::format("{} was not locked: {}", name, why),
                                Said::make("lock_failed").with("seat", name).with("why", why));
      break;
    }
  }
  waiters_.settle(wait_for::Lock{sender, *number}, answer);
}

}  // namespace korvaned::engine::lock
