#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>

#include "kr_core/result.hpp"
#include "kr_rt/named_thread.hpp"
#include "kr_rt/oneshot.hpp"
#include "kr_rt/queue.hpp"
#include "kr_store/roster.hpp"
#include "kr_store/roster_not_saved.hpp"

namespace kr_store {

// The roster as korvaned shares it: one reader-writer lock around it.
struct SharedRoster {
  mutable std::shared_mutex lock;
  Roster roster;
};

// What a flush answers: every save asked before it is on disk, or why not.
using RosterFlushed = kr_core::Status<RosterNotSaved>;

// A request to the roster writer: a save, or a flush whose one-shot channel is answered once
// every save asked before it has been written or has failed.
struct RosterRequest {
  std::optional<kr_rt::OnceSender<RosterFlushed>> done;  // none: a save

  static RosterRequest save() { return RosterRequest{}; }
  static std::pair<RosterRequest, kr_rt::OnceReceiver<RosterFlushed>> flush();
};

using RosterSender = kr_rt::Sender<RosterRequest>;

// Asks for peers.toml to be written from the roster as it is then; never waits.
void save_roster(RosterSender& sender);
// Waits until every save asked before is handled and answers whether all of them reached the
// disk. A change whose save failed must not be reported as done: it holds only in memory.
RosterFlushed flush_roster(RosterSender& sender);

// The thread name of the roster writer.
inline constexpr const char* kRosterThreadName = "korvaned-roster";

// What the start-up keeps of the roster writer: a first sender, and the thread to join once
// every sender is gone. When the thread could not start, `not_started` says why; the senders
// then reach nobody: saves are dropped and every flush answers not saved.
struct RosterWriter {
  RosterSender sender;
  std::thread thread;
  std::optional<kr_rt::ThreadSpawnError> not_started;
};

// Starts the roster writer thread "korvaned-roster" with `start`. It takes the first request and
// every one already waiting; when any is a save, it copies the roster under the read lock and
// writes data/peers.toml whole; then it answers every flush it took: saved when the latest write
// succeeded (each write holds the whole roster, so it carries every earlier change too), not
// saved with that write's error otherwise. When writing fails, or the roster refuses saves,
// `warn` gets the sentence to log and the roster in memory keeps the change.
// The thread ends when every sender is gone.
RosterWriter start_roster_writer(std::filesystem::path data, std::shared_ptr<SharedRoster> roster,
                                 std::function<void(std::string)> warn,
                                 const kr_rt::ThreadStarter& start = kr_rt::named_thread_starter());

}  // namespace kr_store
