#pragma once
// Sending an offer: the task that lives as long as the offer and retries its deliveries, one
// delivery attempt over a files connection, and the task that moves the accepted files' bytes.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "files/transfers.hpp"
#include "kr_files/plan.hpp"
#include "kr_link/quic/close_reason.hpp"
#include "kr_link/quic/connection.hpp"
#include "kr_rt/queue.hpp"
#include "kr_rt/signal.hpp"

namespace korvaned::files::send {

// How one attempt, or the file-sending task, ended.
struct SendOutcome {
  struct Done {
    bool operator==(const Done&) const = default;
  };
  struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
  };
  struct Cancelled {
    std::optional<std::string> where;  // the computer where it was cancelled
    bool operator==(const Cancelled&) const = default;
  };
  struct Interrupted {
    std::string text;
    bool operator==(const Interrupted&) const = default;
  };
  std::variant<Done, Failed, Cancelled, Interrupted> value;
  bool operator==(const SendOutcome&) const = default;
};

// The byte "paused on either side" that the attempt writes and the file-sending task watches.
// The watch closes when the attempt lets go of its writer.
class PauseState {
 public:
  explicit PauseState(bool paused) : paused_(paused) {}
  void set(bool paused);
  void close();
  bool paused() const { return paused_.load(); }
  bool closed() const { return closed_.load(); }
  kr_rt::Signal& changed() { return changed_; }

 private:
  std::atomic<bool> paused_{false};
  std::atomic<bool> closed_{false};
  kr_rt::Signal changed_;
};

// Wakes `wake` once the connection has ended.
void notify_on_close(const asio::any_io_executor& ex, kr_link::quic::Connection conn,
                     std::shared_ptr<kr_rt::Signal> wake);

// Returns at once while nothing is paused; otherwise waits for the next change and looks again.
// "ended" once the watch is closed.
asio::awaitable<kr_core::Status<std::string>> wait_unpaused(PauseState& pause);

// The file-sending task: writes every accepted file (index to start offset; empty: every file
// from 0) as a file stream of its own, in the offer's order. Never Cancelled.
asio::awaitable<SendOutcome> send_files(kr_link::quic::Connection conn,
                                        std::shared_ptr<const kr_files::plan::OfferPlan> plan,
                                        std::map<std::uint32_t, std::uint64_t> accepted,
                                        std::shared_ptr<std::atomic<std::uint64_t>> progress,
                                        std::shared_ptr<Transfers> transfers,
                                        std::shared_ptr<PauseState> pause);

// What an attempt is given by its send task.
struct AttemptInputs {
  std::string peer;  // the peer's display name
  std::uint64_t generation = 0;
  std::shared_ptr<Transfers> transfers;
  std::shared_ptr<const kr_files::plan::OfferPlan> plan;
  kr_rt::Receiver<TransferControl>* control = nullptr;
  bool* paused_here = nullptr;
  std::shared_ptr<std::atomic<std::uint64_t>> progress;
  TransferKey key;
};

// One delivery: dial, offer, answer, transfer, confirmation; closes the connection with the code
// that tells the receiver how it ended.
asio::awaitable<SendOutcome> attempt(AttemptInputs in);

// Waits a short while for the connection's end and reads the outcome from its close reason.
asio::awaitable<SendOutcome> wait_close(kr_link::quic::Connection conn,
                                        std::chrono::steady_clock::duration limit);

// An application close with 0, 20, 21 or 22 as that code; every other end as a text.
std::variant<std::uint64_t, std::string> close_reason(const kr_link::quic::CloseReason& reason);

// The failure text of a refuse frame's reason.
std::string refusal_text(std::string_view peer, std::uint8_t reason, std::string_view detail);

// "1 file", "3 files".
std::string files_count_text(std::uint64_t files);

// The wait before retrying an interrupted attempt: the first wait when there was none before or
// the attempt lasted longer than `long_attempt` (a fraction over it counts), else the previous
// wait doubled, up to `max_backoff`.
SendTimes::Duration retry_wait(std::optional<SendTimes::Duration> previous,
                               SendTimes::Duration attempt_lasted, const SendTimes& times);

// The task of one outgoing offer: waits for the peer, runs attempts and retries the interrupted
// ones until the offer is done, has failed or was cancelled; every change goes into the entry
// with this key and into the log.
asio::awaitable<void> run_offer(std::shared_ptr<Transfers> transfers,
                                std::shared_ptr<const kr_files::plan::OfferPlan> plan,
                                kr_rt::Receiver<TransferControl> control, TransferKey key);

}  // namespace korvaned::files::send
