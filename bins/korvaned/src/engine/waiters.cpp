#include "engine/waiters.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "kr_core/gate/word.hpp"

namespace korvaned::engine {

namespace {

using kr_api::Response;
using kr_api::Said;

bool settles(const WaitFor& waiter, const WaitFor& outcome) {
  if (waiter.index() != outcome.index()) return false;
  if (const auto* m = std::get_if<wait_for::Move>(&waiter)) {
    return m->seat == std::get<wait_for::Move>(outcome).seat;
  }
  if (const auto* b = std::get_if<wait_for::Bluetooth>(&waiter)) {
    return b->number == std::get<wait_for::Bluetooth>(outcome).number;
  }
  if (const auto* l = std::get_if<wait_for::Lock>(&waiter)) {
    const auto& other = std::get<wait_for::Lock>(outcome);
    return l->seat == other.seat && l->number == other.number;
  }
  return true;
}

}  // namespace

void Waiters::park(WaitFor what, Reply reply, std::uint64_t now_ms,
                   std::chrono::steady_clock::duration left) {
  auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
  std::uint64_t usable = left_ms > static_cast<std::int64_t>(kWaiterMarginMs)
                             ? static_cast<std::uint64_t>(left_ms) - kWaiterMarginMs
                             : 0;
  list_.push_back(Waiter{std::move(what), std::move(reply), kr_core::gate::add_ms(now_ms, usable)});
}

void Waiters::settle(const WaitFor& outcome, const Response& response) {
  std::vector<Waiter> kept;
  for (Waiter& w : list_) {
    if (settles(w.what, outcome)) {
      (void)w.reply.send(response);
    } else {
      kept.push_back(std::move(w));
    }
  }
  list_ = std::move(kept);
}

void Waiters::settle_moves_except(const std::optional<kr_core::id::SeatId>& keep,
                                  const Response& response) {
  std::vector<Waiter> kept;
  for (Waiter& w : list_) {
    const auto* move = std::get_if<wait_for::Move>(&w.what);
    if (move && (!keep || move->seat != *keep)) {
      (void)w.reply.send(response);
    } else {
      kept.push_back(std::move(w));
    }
  }
  list_ = std::move(kept);
}

void Waiters::expire(std::uint64_t now, const NameOf& name_of) {
  std::vector<Waiter> kept;
  for (Waiter& w : list_) {
    if (w.deadline_ms <= now) {
      std::string name;
      if (const auto* m = std::get_if<wait_for::Move>(&w.what)) name = name_of(m->seat);
      if (const auto* l = std::get_if<wait_for::Lock>(&w.what)) name = name_of(l->seat);
      (void)w.reply.send(overdue_answer(w.what, name));
    } else {
      kept.push_back(std::move(w));
    }
  }
  list_ = std::move(kept);
}

void Waiters::stop_all() {
  std::vector<Waiter> all = std::move(list_);
  list_.clear();
  for (Waiter& w : all) {
    (void)w.reply.send(
        Response::failed("korvaned stopped before it finished", Said::make("service_stopped")));
  }
}

bool Waiters::has(const WaitFor& outcome) const {
  return std::any_of(list_.begin(), list_.end(),
                     [&](const Waiter& w) { return settles(w.what, outcome); });
}

std::optional<std::uint32_t> Waiters::first_lock(
    const std::optional<kr_core::id::SeatId>& seat) const {
  for (const Waiter& w : list_) {
    const auto* l = std::get_if<wait_for::Lock>(&w.what);
    if (l && l->seat == seat) return l->number;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Waiters::deadline() const {
  std::optional<std::uint64_t> at;
  for (const Waiter& w : list_) {
    if (!at || w.deadline_ms < *at) at = w.deadline_ms;
  }
  return at;
}

Response overdue_answer(const WaitFor& what, const std::string& seat_name) {
  if (std::holds_alternative<wait_for::Move>(what)) {
    return Response::failed(
        fmt::format("moving keyboard and mouse to {} is still under way: `korvane status` shows "
                    "where they are",
                    seat_name),
        Said::make("switch_under_way").with("seat", seat_name));
  }
  if (std::holds_alternative<wait_for::Pair>(what)) {
    return Response::failed(
        "pairing is still under way: `korvane peers` lists the computer once it is done",
        Said::make("pair_under_way"));
  }
  if (std::holds_alternative<wait_for::Lock>(what)) {
    return Response::failed(
        fmt::format("{} did not say whether it locked: look at its screen", seat_name),
        Said::make("lock_no_answer").with("seat", seat_name));
  }
  if (std::holds_alternative<wait_for::Bluetooth>(what)) {
    return Response::failed(
        "Bluetooth is still at it: a device that does not answer can take half a minute; "
        "`korvane bluetooth` shows where things stand",
        Said::make("sound_bt_under_way"));
  }
  return Response::failed(
      "bringing keyboard and mouse home is still under way: `korvane status` shows where they are",
      Said::make("switch_home_under_way"));
}

}  // namespace korvaned::engine
