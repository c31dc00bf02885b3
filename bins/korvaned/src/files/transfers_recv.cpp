// The transfer list's side of receiving: taking incoming offers in, the room check, where an
// offer is staged, and received clipboard files handed on.

#include <fmt/format.h>
#include <asio/post.hpp>

#include <algorithm>
#include <thread>

#include "files/transfers.hpp"
#include "kr_files/stage.hpp"
#include "kr_rt/log.hpp"

namespace korvaned::files {

namespace {

constexpr std::string_view kTarget = "korvaned::files";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace

void Transfers::run_blocking(std::function<void()> work) const {
  if (sending_.blocking) {
    asio::post(*sending_.blocking, std::move(work));
  } else {
    std::thread(std::move(work)).detach();
  }
}

std::optional<std::string> Transfers::incoming_refusal_locked(const TransferKey& key) const {
  std::size_t unfinished = 0;
  std::size_t under_way = 0;
  for (const Transfer& t : list_) {
    if (t.key.outgoing || t.key.seat != key.seat || t.key.offer == key.offer || t.ended()) {
      continue;
    }
    ++unfinished;
    if (t.state != TransferState::waiting) ++under_way;
  }
  if (under_way >= kMaxUnderWay) {
    return fmt::format("{} transfers from this computer are under way there already", kMaxUnderWay);
  }
  if (unfinished >= kMaxUnfinished) {
    return fmt::format(
        "{} unfinished transfers from this computer are there already: finish or cancel some "
        "first",
        kMaxUnfinished);
  }
  return std::nullopt;
}

std::optional<std::string> Transfers::incoming_refusal(const TransferKey& key) {
  std::lock_guard lock(mu_);
  return incoming_refusal_locked(key);
}

AddIncoming Transfers::add_incoming(NewTransfer offer) {
  const Instant now = setup_.now();
  std::lock_guard lock(mu_);
  const TransferKey& key = offer.key;
  if (auto refused = incoming_refusal_locked(key))
    return {AddIncoming::Refused{std::move(*refused)}};
  if (offer.clipboard) {
    // A newer clipboard offer supersedes the older ones from the same computer.
    for (Transfer& t : list_) {
      if (!t.key.outgoing && t.key.seat == key.seat && t.clipboard && !(t.key.offer == key.offer) &&
          !t.ended() && t.control) {
        (void)t.control->try_send(TransferControl::Cancel);
      }
    }
  }
  const std::uint64_t g = ++generation_;
  auto [tx, rx] = kr_rt::make_unbounded_queue<TransferControl>();
  const auto found =
      std::find_if(list_.begin(), list_.end(), [&](const Transfer& t) { return t.key == key; });
  if (found == list_.end()) {
    Transfer t;
    t.key = key;
    t.name = std::move(offer.name);
    t.more = offer.more;
    t.files = offer.files;
    t.total = offer.total;
    t.clipboard = offer.clipboard;
    t.control = std::move(tx);
    t.generation = g;
    t.state = TransferState::asking;
    Listed listed{g, t.progress, t.stage_lock};
    list_.push_back(std::move(t));
    prune_locked(now);
    return {AddIncoming::Added{std::move(listed), std::move(rx)}};
  }
  Transfer& t = *found;
  if (t.state == TransferState::done) {
    return {AddIncoming::AlreadyDone{Listed{t.generation, t.progress, t.stage_lock}}};
  }
  if (t.state == TransferState::cancelled) {
    return {AddIncoming::Refused{"it was cancelled on this computer"}};
  }
  // Taking the entry over drops the older task's channel, which ends that task.
  t.control = std::move(tx);
  t.generation = g;
  t.ended_at.reset();
  t.room_reserved = false;
  t.state = TransferState::asking;
  t.detail.reset();
  t.paused_here = false;
  t.paused_there = false;
  return {AddIncoming::Added{Listed{g, t.progress, t.stage_lock}, std::move(rx)}};
}

std::optional<NoRoom> Transfers::check_room(const TransferKey& key, std::uint64_t generation,
                                            std::uint64_t total, std::uint64_t held,
                                            const std::filesystem::path& destination,
                                            bool reserve) {
  std::lock_guard lock(mu_);
  std::uint64_t expected = 0;
  for (const Transfer& t : list_) {
    if (t.key.outgoing || t.ended() || !t.room_reserved || t.state == TransferState::waiting ||
        (t.key == key && t.generation == generation)) {
      continue;
    }
    const std::uint64_t done = t.progress->load(std::memory_order_relaxed);
    expected = saturating_add(expected, t.total > done ? t.total - done : 0);
  }
  auto free = setup_.free_space ? setup_.free_space(destination)
                                : kr_core::Result<std::uint64_t, std::string>(
                                      kr_core::Err(std::string("no free-space probe")));
  if (!free) {
    kr_rt::log::info(
        kTarget,
        fmt::format("free space here is not known ({}); the files come anyway", free.error()));
  } else {
    const std::uint64_t available = *free > expected ? *free - expected : 0;
    const std::uint64_t needed = saturating_add(total > held ? total - held : 0, kRoomSpare);
    if (available < needed) return NoRoom{needed, available};
  }
  if (reserve) {
    if (Transfer* t = find_locked(key, generation)) t->room_reserved = true;
  }
  return std::nullopt;
}

void Transfers::set_staging(const TransferKey& key, std::uint64_t generation,
                            std::filesystem::path folder) {
  std::lock_guard lock(mu_);
  if (Transfer* t = find_locked(key, generation)) t->staging = std::move(folder);
}

void Transfers::set_done(const TransferKey& key, std::uint64_t generation,
                         std::filesystem::path placed) {
  const Instant now = setup_.now();
  std::lock_guard lock(mu_);
  Transfer* t = find_locked(key, generation);
  if (!t || t->state >= TransferState::done) return;
  t->placed = std::move(placed);
  t->set_state(TransferState::done, std::nullopt, now);
}

void Transfers::cancel_orphan_locked(Transfer& t, Instant now) {
  t.set_state(TransferState::cancelled, std::nullopt, now);
  if (!t.staging) return;
  run_blocking([lock = t.stage_lock, folder = *t.staging] {
    std::lock_guard hold(*lock);
    kr_files::stage::remove_stage(folder);
  });
}

void Transfers::set_clipboard_hook(ClipboardHook hook) {
  std::lock_guard lock(hook_mu_);
  clipboard_hook_ = std::move(hook);
}

void Transfers::hand_clipboard_files(std::vector<std::filesystem::path> paths,
                                     const kr_core::id::SeatId& seat) {
  std::lock_guard lock(hook_mu_);
  if (clipboard_hook_) clipboard_hook_(std::move(paths), seat);
}

}  // namespace korvaned::files
