// Locking: what the engine does with the lock thread's outcome and with another computer's
// Lock and LockState.

#include <fmt/format.h>

#include "engine/engine.hpp"
#include "engine/lock_number.hpp"
#include "kr_core/msg/text.hpp"

namespace korvaned::engine {

namespace {

namespace msg = kr_core::msg;
using kr_api::Response;
using kr_api::Said;
constexpr std::string_view kTarget = "korvaned::engine::lock";
// How long the lock thread waits for the lock screen, as sentences print it.
constexpr std::string_view kLockWait = "2s";
// A LockState's detail is at most this long.
constexpr std::size_t kLockDetailBytes = 200;

}  // namespace

std::uint32_t Engine::take_lock_number() {
  const std::uint32_t n = next_lock_number_;
  next_lock_number_ = lock_number_after(n);
  return n;
}

void Engine::answer_lock(const SeatId& seat, std::uint32_t id, msg::LockReply reply,
                         std::string_view detail) {
  auto sent = parts_.link->send(
      seat, msg::LockState{reply, std::string(msg::cut_text(detail, kLockDetailBytes)), id});
  if (!sent.ok()) {
    kr_rt::log::debug(kTarget, fmt::format("{} could not be told what came of its lock: {}",
                                           seat_name(seat), sent.error().message()));
  }
}

void Engine::on_lock_done(worker::LockDone done) {
  const std::string& me = parts_.own_name;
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
    const std::string name = seat_name(*asker);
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

void Engine::on_peer_lock(const SeatId& sender, std::uint32_t id) {
  bool may_type = false;
  {
    std::shared_lock lock(parts_.roster->lock);
    for (const auto& peer : parts_.roster->roster.peers) {
      if (peer.id == sender) may_type = peer.grants.keyboard;
    }
  }
  const std::string name = seat_name(sender);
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
  auto sent = lock::send_to_lock(parts_.lock, LockRequest{sender});
  if (!sent.ok()) {
    answer_lock(sender, id, msg::LockReply::Failed, sent.error());
    return;
  }
  peer_locks_.insert_or_assign(sender, id);
}

void Engine::on_peer_lock_state(const SeatId& sender, const msg::LockState& state) {
  const std::string name = seat_name(sender);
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

}  // namespace korvaned::engine
