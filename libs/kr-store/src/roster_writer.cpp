#include "kr_store/roster_writer.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>

#include "kr_store/dirs.hpp"
#include "kr_store/write_whole.hpp"

namespace kr_store {
namespace detail {

// An unbounded queue of requests: a save, or a wait whose promise is kept once the saves
// before it are done.
struct RosterRequests {
  std::mutex m;
  std::condition_variable ready;
  std::deque<std::optional<std::promise<void>>> items;  // none: a save
  std::size_t senders = 0;
};

}  // namespace detail

namespace {

using detail::RosterRequests;

std::string save_failed(const StoreError& e) {
  return "the list of paired computers could not be saved (" + e.message() +
         "); the change holds until korvaned stops. Check that the folder is writable";
}

void run(const std::filesystem::path& file, const std::shared_ptr<RosterRequests>& q,
         const std::shared_ptr<SharedRoster>& shared,
         const std::function<void(std::string)>& warn) {
  ::pthread_setname_np(::pthread_self(), kRosterThreadName);
  for (;;) {
    std::deque<std::optional<std::promise<void>>> batch;
    {
      std::unique_lock hold(q->m);
      q->ready.wait(hold, [&] { return !q->items.empty() || q->senders == 0; });
      if (q->items.empty()) return;
      batch.swap(q->items);
    }
    bool save = false;
    for (const auto& r : batch) save = save || !r.has_value();
    if (save) {
      std::string text;
      std::optional<StoreError> refused;
      {
        std::shared_lock read(shared->lock);
        refused = shared->roster.save_refused;
        if (!refused) text = roster::compose(shared->roster.version, shared->roster.peers);
      }
      if (refused) {
        warn(save_failed(*refused));
      } else if (auto written = write_whole(file, text); !written) {
        warn(save_failed(written.error()));
      }
    }
    for (auto& r : batch) {
      if (r) r->set_value();
    }
  }
}

}  // namespace

RosterSender::RosterSender(std::shared_ptr<RosterRequests> q) : q_(std::move(q)) {
  std::lock_guard hold(q_->m);
  ++q_->senders;
}

RosterSender::RosterSender(const RosterSender& other) : RosterSender(other.q_) {}

RosterSender& RosterSender::operator=(const RosterSender& other) {
  if (this != &other) {
    drop();
    q_ = other.q_;
    std::lock_guard hold(q_->m);
    ++q_->senders;
  }
  return *this;
}

RosterSender::RosterSender(RosterSender&& other) noexcept : q_(std::move(other.q_)) {}

RosterSender& RosterSender::operator=(RosterSender&& other) noexcept {
  if (this != &other) {
    drop();
    q_ = std::move(other.q_);
  }
  return *this;
}

RosterSender::~RosterSender() {
  drop();
}

void RosterSender::drop() {
  if (!q_) return;
  {
    std::lock_guard hold(q_->m);
    --q_->senders;
  }
  q_->ready.notify_one();
  q_.reset();
}

void RosterSender::save() {
  {
    std::lock_guard hold(q_->m);
    q_->items.emplace_back(std::nullopt);
  }
  q_->ready.notify_one();
}

void RosterSender::wait_saved() {
  std::promise<void> done;
  std::future<void> saved = done.get_future();
  {
    std::lock_guard hold(q_->m);
    q_->items.emplace_back(std::move(done));
  }
  q_->ready.notify_one();
  saved.wait();
}

RosterWriter start_roster_writer(std::filesystem::path data, std::shared_ptr<SharedRoster> roster,
                                 std::function<void(std::string)> warn) {
  auto q = std::make_shared<RosterRequests>();
  RosterSender sender(q);
  std::thread thread([file = data / kPeersFileName, q, roster = std::move(roster),
                      warn = std::move(warn)] { run(file, q, roster, warn); });
  return RosterWriter{std::move(sender), std::move(thread)};
}

}  // namespace kr_store
