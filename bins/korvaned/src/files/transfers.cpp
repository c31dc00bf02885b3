#include "files/transfers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <shared_mutex>

namespace korvaned::files {

namespace {

using kr_api::Response;
using kr_api::Said;

bool is_final(TransferState s) {
  return s >= TransferState::done;
}

// Bytes per second from the window's start to now, truncated; 0 unless it moves.
std::uint64_t rate_of(const Transfer& t, Instant now, std::uint64_t done) {
  if (t.state != TransferState::moving || t.samples.empty()) return 0;
  const ProgressSample& start = t.samples.front();
  if (!(start.at < now)) return 0;
  const std::uint64_t moved = done > start.done ? done - start.done : 0;
  const double seconds = std::chrono::duration<double>(now - start.at).count();
  const double rate = std::trunc(static_cast<double>(moved) / seconds);
  if (!(rate > 0)) return 0;
  if (rate >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rate);
}

std::uint64_t ended_seconds(const Transfer& t, Instant now) {
  if (!t.ended_at) return 0;
  if (*t.ended_at > now) return 1;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(now - *t.ended_at).count();
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(whole));
}

// Puts a value on the transfer's control channel when its task still listens.
void tell(Transfer& t, TransferControl c) {
  if (t.control) (void)t.control->try_send(c);
}

Response failed(std::string_view message, std::string_view code) {
  return Response::failed(std::string(message), Said::make(code));
}

Response done(std::string_view message) {
  return Response::Done{std::string(message)};
}

}  // namespace

void Transfer::set_state(TransferState to, std::optional<std::string> why, Instant now) {
  state = to;
  detail = std::move(why);
  if (is_final(to)) {
    ended_at = now;
    control.reset();
  }
}

Transfers::Transfers(Setup setup, Sending sending)
    : setup_(std::move(setup)), sending_(std::move(sending)) {}

std::string Transfers::peer_name(const kr_core::id::SeatId& seat) const {
  std::shared_lock roster_lock(setup_.roster->lock);
  const auto& peers = setup_.roster->roster.peers;
  const auto peer = std::find_if(peers.begin(), peers.end(),
                                 [&](const kr_store::PeerRecord& p) { return p.id == seat; });
  return peer != peers.end() ? std::string(peer->name.view()) : seat.fingerprint();
}

Listed Transfers::add(NewTransfer n) {
  const Instant now = setup_.now();
  std::lock_guard lock(mu_);
  Transfer t;
  t.key = n.key;
  t.name = std::move(n.name);
  t.more = n.more;
  t.files = n.files;
  t.total = n.total;
  t.clipboard = n.clipboard;
  t.state = n.state;
  t.control = std::move(n.control);
  t.generation = ++generation_;
  Listed listed{t.generation, t.progress, t.stage_lock};
  list_.push_back(std::move(t));
  prune_locked(now);
  return listed;
}

void Transfers::prune() {
  const Instant now = setup_.now();
  std::lock_guard lock(mu_);
  prune_locked(now);
}

void Transfers::prune_locked(Instant now) {
  std::erase_if(list_, [now](const Transfer& t) {
    return t.ended_at && *t.ended_at <= now && now - *t.ended_at >= kKeepEnded;
  });
  std::size_t ended = static_cast<std::size_t>(
      std::count_if(list_.begin(), list_.end(), [](const Transfer& t) { return t.ended(); }));
  for (auto it = list_.begin(); ended > kMaxEnded && it != list_.end();) {
    if (it->ended()) {
      it = list_.erase(it);
      --ended;
    } else {
      ++it;
    }
  }
}

std::vector<kr_api::TransferView> Transfers::views() {
  std::shared_lock roster_lock(setup_.roster->lock);
  std::lock_guard lock(mu_);
  const Instant now = setup_.now();
  prune_locked(now);
  std::vector<kr_api::TransferView> out;
  out.reserve(list_.size());
  for (auto it = list_.rbegin(); it != list_.rend(); ++it) {
    Transfer& t = *it;
    const std::uint64_t done = std::min(t.progress->load(std::memory_order_relaxed), t.total);
    t.samples.push_back({now, done});
    // The window starts at the newest sample at least 3 s old, so it spans a little over 3 s.
    while (t.samples.size() >= 3 && now - t.samples[1].at > kRateWindow) t.samples.pop_front();

    kr_api::TransferView v;
    v.id = t.key.offer.to_hex();
    const auto& peers = setup_.roster->roster.peers;
    const auto peer = std::find_if(peers.begin(), peers.end(), [&](const kr_store::PeerRecord& p) {
      return p.id == t.key.seat;
    });
    v.peer = peer != peers.end() ? std::string(peer->name.view()) : t.key.seat.fingerprint();
    v.outgoing = t.key.outgoing;
    v.clipboard = t.clipboard;
    v.name = t.name;
    v.more = t.more;
    v.files = t.files;
    v.total = t.total;
    v.done = done;
    v.rate = rate_of(t, now, done);
    v.state = t.state;
    v.paused_here = t.paused_here;
    v.paused_there = t.paused_there;
    v.detail = t.detail;
    if (t.placed) v.placed = t.placed->string();
    v.ended_s = ended_seconds(t, now);
    out.push_back(std::move(v));
  }
  return out;
}

Response Transfers::apply_verb(std::string_view id, TransferVerb verb) {
  const std::optional<kr_core::files::OfferId> offer = kr_core::files::OfferId::from_hex(id);
  if (!offer) return failed("no such transfer", "files_no_transfer");
  std::lock_guard lock(mu_);
  const auto it = std::find_if(list_.begin(), list_.end(),
                               [&](const Transfer& t) { return t.key.offer == *offer; });
  if (it == list_.end()) return failed("no such transfer", "files_no_transfer");
  Transfer& t = *it;
  if (t.ended()) {
    if (verb == TransferVerb::Cancel) {
      list_.erase(it);
      return done("taken off the list");
    }
    return failed("that transfer has ended", "files_ended");
  }
  // The verb only asks; the transfer's task changes the state.
  switch (verb) {
    case TransferVerb::Cancel:
      // An incoming transfer left waiting has no task to tell: it ends here and now.
      if (!t.key.outgoing && (!t.control || t.control->is_closed())) {
        cancel_orphan_locked(t, setup_.now());
      } else {
        tell(t, TransferControl::Cancel);
      }
      return done("cancelled on both computers");
    case TransferVerb::Pause:
      if (t.state == TransferState::held) {
        return failed("nothing of it moves until it is fetched", "files_held");
      }
      t.paused_here = true;
      tell(t, TransferControl::Pause);
      return done("paused here; it goes on when you resume it");
    case TransferVerb::Resume:
      if (t.state == TransferState::held) {
        t.fetch_requested = true;
        tell(t, TransferControl::Fetch);
        return done("fetching; the files go on the clipboard once they are here");
      }
      t.paused_here = false;
      tell(t, TransferControl::Resume);
      return done("it goes on");
  }
  return failed("no such transfer", "files_no_transfer");
}

Transfer* Transfers::find_locked(const TransferKey& key, std::uint64_t generation) {
  const auto it = std::find_if(list_.begin(), list_.end(), [&](const Transfer& t) {
    return t.generation == generation && t.key == key;
  });
  return it == list_.end() ? nullptr : &*it;
}

void Transfers::update(const TransferKey& key, std::uint64_t generation, TransferState state,
                       std::optional<std::string> detail) {
  const Instant now = setup_.now();
  std::lock_guard lock(mu_);
  // A finished entry stays as it ended: a late update must not reopen it.
  Transfer* t = find_locked(key, generation);
  if (t && !is_final(t->state)) t->set_state(state, std::move(detail), now);
}

void Transfers::set_pause_flags(const TransferKey& key, std::uint64_t generation, bool here,
                                bool there) {
  const Instant now = setup_.now();
  std::lock_guard lock(mu_);
  Transfer* t = find_locked(key, generation);
  if (!t || is_final(t->state)) return;
  t->paused_here = here;
  t->paused_there = there;
  t->set_state(here || there ? TransferState::paused : TransferState::moving, std::nullopt, now);
}

std::optional<Listed> Transfers::find(const TransferKey& key) const {
  std::lock_guard lock(mu_);
  for (auto it = list_.rbegin(); it != list_.rend(); ++it) {
    if (it->key == key) return Listed{it->generation, it->progress, it->stage_lock};
  }
  return std::nullopt;
}

void Transfers::set_waiting(const TransferKey& key, std::uint64_t generation, bool paused_here,
                            std::optional<std::string> detail) {
  const Instant now = setup_.now();
  std::lock_guard lock(mu_);
  Transfer* t = find_locked(key, generation);
  if (!t || is_final(t->state)) return;
  t->paused_here = paused_here;
  t->paused_there = false;
  if (paused_here) {
    t->set_state(TransferState::paused, std::nullopt, now);
  } else {
    t->set_state(TransferState::waiting, std::move(detail), now);
  }
}

std::optional<TransferFlags> Transfers::flags(const TransferKey& key,
                                              std::uint64_t generation) const {
  std::lock_guard lock(mu_);
  const auto it = std::find_if(list_.begin(), list_.end(), [&](const Transfer& t) {
    return t.generation == generation && t.key == key;
  });
  if (it == list_.end()) return std::nullopt;
  return TransferFlags{it->state, it->paused_here, it->paused_there, it->fetch_requested,
                       it->room_reserved};
}

void Transfers::set_peer(const kr_core::id::SeatId& seat, FilesPeer state) {
  {
    std::lock_guard lock(peers_mu_);
    if (state == FilesPeer::Gone) {
      peers_.erase(seat);
    } else {
      peers_[seat] = state == FilesPeer::Files ? 1 : 0;
    }
  }
  peers_changed_.notify_all();
}

std::optional<std::uint8_t> Transfers::peer_files(const kr_core::id::SeatId& seat) const {
  std::lock_guard lock(peers_mu_);
  const auto it = peers_.find(seat);
  if (it == peers_.end()) return std::nullopt;
  return it->second;
}

asio::awaitable<bool> Transfers::wait_peer_change(std::uint64_t seen,
                                                  kr_rt::Signal::TimePoint deadline) {
  co_return co_await peers_changed_.async_wait_past(seen, deadline);
}

bool Transfers::wait_peer_change_blocking(std::uint64_t seen, kr_rt::Signal::TimePoint deadline) {
  return peers_changed_.wait_past(seen, deadline);
}

void Transfers::cancel_clipboard(const kr_core::id::SeatId& seat) {
  std::lock_guard lock(mu_);
  for (Transfer& t : list_) {
    if (t.key.outgoing && t.key.seat == seat && t.clipboard && !t.ended()) {
      tell(t, TransferControl::Cancel);
    }
  }
}

}  // namespace korvaned::files
