#include "kr_store/roster_writer.hpp"

#include <vector>

#include "kr_store/dirs.hpp"
#include "kr_store/write_whole.hpp"

namespace kr_store {
namespace {

std::string save_failed(const StoreError& e) {
  return "the list of paired computers could not be saved (" + e.message() +
         "); the change holds until korvaned stops. Check that the folder is writable";
}

// The write's error, if it failed.
std::optional<StoreError> save(const std::filesystem::path& file, const SharedRoster& shared,
                               const std::function<void(std::string)>& warn) {
  std::string text;
  std::optional<StoreError> refused;
  {
    std::shared_lock read(shared.lock);
    refused = shared.roster.save_refused;
    if (!refused) text = roster::compose(shared.roster.version, shared.roster.peers);
  }
  if (refused) {
    warn(save_failed(*refused));
    return refused;
  }
  if (auto written = write_whole(file, text); !written) {
    warn(save_failed(written.error()));
    return std::move(written).error();
  }
  return std::nullopt;
}

void run(const std::filesystem::path& file, kr_rt::Receiver<RosterRequest> requests,
         const std::shared_ptr<SharedRoster>& shared,
         const std::function<void(std::string)>& warn) {
  std::optional<StoreError> last_failure;  // of the latest write; none before the first
  while (auto first = requests.recv()) {
    std::vector<RosterRequest> batch;
    batch.push_back(std::move(*first));
    while (auto more = requests.try_recv()) batch.push_back(std::move(more.value()));
    bool any_save = false;
    for (const auto& r : batch) any_save = any_save || !r.done;
    if (any_save) last_failure = save(file, *shared, warn);
    for (auto& r : batch) {
      if (!r.done) continue;
      if (last_failure)
        (void)r.done->send(kr_core::Err{RosterNotSaved{last_failure}});
      else
        (void)r.done->send(kr_core::kOk);
    }
  }
}

}  // namespace

std::string RosterNotSaved::message() const {
  if (error) return error->message();
  return "the list of paired computers is no longer being saved";
}

std::pair<RosterRequest, kr_rt::OnceReceiver<RosterFlushed>> RosterRequest::flush() {
  auto [tx, rx] = kr_rt::make_oneshot<RosterFlushed>();
  return {RosterRequest{std::move(tx)}, std::move(rx)};
}

void save_roster(RosterSender& sender) {
  (void)sender.try_send(RosterRequest::save());
}

RosterFlushed flush_roster(RosterSender& sender) {
  auto [request, done] = RosterRequest::flush();
  if (sender.try_send(std::move(request))) {
    if (auto answer = done.recv()) return std::move(answer).value();
  }
  return kr_core::Err{RosterNotSaved{}};
}

RosterWriter start_roster_writer(std::filesystem::path data, std::shared_ptr<SharedRoster> roster,
                                 std::function<void(std::string)> warn,
                                 const kr_rt::ThreadStarter& start) {
  auto [sender, receiver] = kr_rt::make_unbounded_queue<RosterRequest>();
  // The body is a copyable function: the receiver travels in a shared cell, taken by the thread.
  auto rx = std::make_shared<kr_rt::Receiver<RosterRequest>>(std::move(receiver));
  auto started = start(kRosterThreadName,
                       [file = data / kPeersFileName, rx, roster = std::move(roster),
                        warn = std::move(warn)] { run(file, std::move(*rx), roster, warn); });
  if (!started) {
    // The receiver goes with the failed start, so the senders reach nobody.
    rx.reset();
    return RosterWriter{std::move(sender), std::thread(), std::move(started).error()};
  }
  return RosterWriter{std::move(sender), std::move(started).value(), std::nullopt};
}

}  // namespace kr_store
