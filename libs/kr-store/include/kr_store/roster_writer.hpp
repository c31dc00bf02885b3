#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>

#include "kr_store/roster.hpp"

namespace kr_store {

// The roster as korvaned shares it: one reader-writer lock around it.
struct SharedRoster {
  mutable std::shared_mutex lock;
  Roster roster;
};

namespace detail {
struct RosterRequests;
}

// Asks the roster writer thread to save peers.toml. Copies are further senders; the thread
// ends once every sender is gone.
class RosterSender {
 public:
  explicit RosterSender(std::shared_ptr<detail::RosterRequests> q);
  RosterSender(const RosterSender& other);
  RosterSender& operator=(const RosterSender& other);
  RosterSender(RosterSender&&) noexcept;
  RosterSender& operator=(RosterSender&&) noexcept;
  ~RosterSender();

  // Asks for peers.toml to be written from the roster as it is then. Never waits.
  void save();
  // Waits until every save asked before this call is done (written, or its failure reported).
  void wait_saved();

 private:
  void drop();
  std::shared_ptr<detail::RosterRequests> q_;
};

// The thread name of the roster writer.
inline constexpr const char* kRosterThreadName = "korvaned-roster";

// What the start-up keeps of the roster writer: a first sender and the thread to join once
// every sender is gone.
struct RosterWriter {
  RosterSender sender;
  std::thread thread;
};

// Starts the roster writer thread "korvaned-roster". On each batch of requests that holds a
// save it copies the roster under the read lock and writes data/peers.toml whole; when that
// fails, or the roster refuses saves, `warn` gets the sentence to log and the roster in memory
// keeps the change.
RosterWriter start_roster_writer(std::filesystem::path data, std::shared_ptr<SharedRoster> roster,
                                 std::function<void(std::string)> warn);

}  // namespace kr_store
