#include "kr_store/roster_writer.hpp"

#include <vector>

#include "kr_store/dirs.hpp"
#include "kr_store/write_whole.hpp"
#include "kr_sys/thread_name.hpp"

namespace kr_store {
namespace {

std::string save_failed(const StoreError& e) {
  return "the list of paired computers could not be saved (" + e.message() +
         "); the change holds until korvaned stops. Check that the folder is writable";
}

void save(const std::filesystem::path& file, const SharedRoster& shared,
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
  } else if (auto written = write_whole(file, text); !written) {
    warn(save_failed(written.error()));
  }
}

void run(const std::filesystem::path& file, kr_rt::Receiver<RosterRequest> requests,
         const std::shared_ptr<SharedRoster>& shared,
         const std::function<void(std::string)>& warn) {
  (void)kr_sys::set_thread_name(kRosterThreadName);
  while (auto first = requests.recv()) {
    std::vector<RosterRequest> batch;
    batch.push_back(std::move(*first));
    while (auto more = requests.try_recv()) batch.push_back(std::move(more.value()));
    bool any_save = false;
    for (const auto& r : batch) any_save = any_save || !r.done;
    if (any_save) save(file, *shared, warn);
    for (auto& r : batch) {
      if (r.done) (void)r.done->send(kr_core::kOk);
    }
  }
}

}  // namespace

std::pair<RosterRequest, kr_rt::OnceReceiver<kr_core::Unit>> RosterRequest::wait() {
  auto [tx, rx] = kr_rt::make_oneshot<kr_core::Unit>();
  return {RosterRequest{std::move(tx)}, std::move(rx)};
}

void save_roster(RosterSender& sender) {
  (void)sender.try_send(RosterRequest::save());
}

void wait_roster_saved(RosterSender& sender) {
  auto [request, done] = RosterRequest::wait();
  if (sender.try_send(std::move(request))) (void)done.recv();
}

RosterWriter start_roster_writer(std::filesystem::path data, std::shared_ptr<SharedRoster> roster,
                                 std::function<void(std::string)> warn) {
  auto [sender, receiver] = kr_rt::make_unbounded_queue<RosterRequest>();
  std::thread thread(
      [file = data / kPeersFileName, rx = std::move(receiver), roster = std::move(roster),
       warn = std::move(warn)]() mutable { run(file, std::move(rx), roster, warn); });
  return RosterWriter{std::move(sender), std::move(thread)};
}

}  // namespace kr_store
