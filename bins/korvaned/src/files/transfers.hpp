#pragma once
// The file-transfer state that the engine and every transfer task share: the list of transfers
// with their progress and verbs, which connected computers take files, and the two flags the
// engine keeps current at every step.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/ports/files.hpp"
#include "kr_api/answer_records.hpp"
#include "kr_api/response.hpp"
#include "kr_core/files.hpp"
#include "kr_core/id.hpp"
#include "kr_core/result.hpp"
#include "kr_link/quic/connection.hpp"
#include "kr_rt/queue.hpp"
#include "kr_rt/signal.hpp"
#include "kr_store/roster_writer.hpp"

namespace korvaned::files {

using Instant = std::chrono::steady_clock::time_point;
// Where the list takes the monotonic time from; tests pass a clock they move by hand.
using Now = std::function<Instant()>;

using engine::FilesPeer;
using engine::TransferVerb;
using kr_api::TransferState;

// What a verb tells the task that moves a transfer.
enum class TransferControl : std::uint8_t { Resume = 0, Pause = 1, Cancel = 2, Fetch = 3 };

// Names one transfer in every update, with the generation it got when it was listed.
struct TransferKey {
  bool outgoing = false;
  kr_core::files::OfferId offer;
  kr_core::id::SeatId seat;
  bool operator==(const TransferKey&) const = default;
};

struct ProgressSample {
  Instant at;
  std::uint64_t done = 0;
};

// One entry of the list.
struct Transfer {
  std::string name;
  std::deque<ProgressSample> samples;
  std::optional<std::string> detail;
  std::optional<std::filesystem::path> placed;
  std::optional<Instant> ended_at;
  // Bytes moved so far: the moving task counts without taking the list's mutex.
  std::shared_ptr<std::atomic<std::uint64_t>> progress =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  // Guards the offer's staging folder on the receiving side.
  std::shared_ptr<std::mutex> stage_lock = std::make_shared<std::mutex>();
  std::uint64_t files = 0;
  std::uint64_t total = 0;
  // How verbs reach the transfer's task; dropped once the transfer is final.
  std::optional<kr_rt::Sender<TransferControl>> control;
  std::uint64_t generation = 0;
  std::uint32_t more = 0;
  TransferKey key;
  bool clipboard = false;
  bool paused_here = false;
  bool paused_there = false;
  bool fetch_requested = false;
  bool room_reserved = false;
  TransferState state = TransferState::waiting;
  // Receiving: the offer's staging folder once it was prepared, for a cancel with no task left.
  std::optional<std::filesystem::path> staging;

  bool ended() const { return ended_at.has_value(); }
  // Sets the state and replaces the detail; a final state stamps the end and closes `control`.
  void set_state(TransferState to, std::optional<std::string> why, Instant now);
};

// What a task gives to list a transfer.
struct NewTransfer {
  TransferKey key;
  std::string name;
  std::uint32_t more = 0;
  std::uint64_t files = 0;
  std::uint64_t total = 0;
  bool clipboard = false;
  TransferState state = TransferState::waiting;
  std::optional<kr_rt::Sender<TransferControl>> control;
};

// What the task that listed a transfer keeps to update it.
struct Listed {
  std::uint64_t generation = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> progress;
  std::shared_ptr<std::mutex> stage_lock;
};

// The flags of one entry as the tasks read them.
struct TransferFlags {
  TransferState state = TransferState::waiting;
  bool paused_here = false;
  bool paused_there = false;
  bool fetch_requested = false;
  bool room_reserved = false;
};

// Finished entries are kept this long, and at most this many.
inline constexpr std::chrono::seconds kKeepEnded{21'600};
inline constexpr std::size_t kMaxEnded = 12;
// The rate is measured over about this much of the latest progress.
inline constexpr std::chrono::seconds kRateWindow{3};

// How a sending task reaches a computer: a files connection to the seat once its handshake is
// done, or the text of why there is none.
class FilesDialer {
 public:
  virtual ~FilesDialer() = default;
  virtual asio::awaitable<kr_core::Result<kr_link::quic::Connection, std::string>> dial(
      const kr_core::id::SeatId& seat) = 0;
};

// The waits of sending an offer.
struct SendTimes {
  using Duration = std::chrono::steady_clock::duration;
  Duration answer = std::chrono::seconds(660);       // for the receiver's answer to the offer
  Duration confirm = std::chrono::seconds(600);      // for its done frame after the last file
  Duration close_wait = std::chrono::seconds(2);     // for a connection's end
  Duration first_backoff = std::chrono::seconds(1);  // before the retry of an interruption
  Duration max_backoff = std::chrono::seconds(30);
  Duration long_attempt = std::chrono::seconds(30);  // an attempt longer resets the back-off
};

// The waits of receiving an offer.
struct ReceiveTimes {
  using Duration = std::chrono::steady_clock::duration;
  Duration first_stream = std::chrono::seconds(10);  // for the sender's control stream
  Duration first_frame = std::chrono::seconds(10);   // for its offer
  Duration let_close = std::chrono::seconds(5);      // for the sender to close first
  Duration fail_close = std::chrono::seconds(2);     // after a failed frame of this side's
  Duration hold = std::chrono::seconds(600);         // for a held clipboard offer's fetch
  Duration header = std::chrono::seconds(30);        // for a file stream's header
};

// Incoming transfers one computer may have: under way at once, and not finished at once.
inline constexpr std::size_t kMaxUnderWay = 4;
inline constexpr std::size_t kMaxUnfinished = 16;
// Room that must stay free beside an offer's bytes.
inline constexpr std::uint64_t kRoomSpare = 1'073'741'824;

// How an incoming offer is taken into the list.
struct AddIncoming {
  struct Added {
    Listed listed;
    kr_rt::Receiver<TransferControl> control;
  };
  struct AlreadyDone {
    Listed listed;
  };
  struct Refused {
    std::string text;
  };
  std::variant<Added, AlreadyDone, Refused> value;
};

// The room check's answer: no room with the bytes needed (spare included) and those free.
struct NoRoom {
  std::uint64_t needed = 0;
  std::uint64_t available = 0;
};

class Transfers {
 public:
  // The free bytes on the volume of a path, or the reason they cannot be read.
  using FreeSpaceProbe =
      std::function<kr_core::Result<std::uint64_t, std::string>(const std::filesystem::path&)>;

  struct Setup {
    std::shared_ptr<kr_store::SharedRoster> roster;
    std::filesystem::path downloads;
    FreeSpaceProbe free_space;
    Now now = [] { return std::chrono::steady_clock::now(); };
  };

  // What sending offers needs: how files connections are dialed, the pool that reads files, and
  // the waits.
  struct Sending {
    std::shared_ptr<FilesDialer> dialer;
    std::optional<asio::any_io_executor> blocking;
    SendTimes times;
  };

  explicit Transfers(Setup setup, Sending sending = {});

  // Received clipboard files with the computer that sent them.
  using ClipboardHook =
      std::function<void(std::vector<std::filesystem::path>, const kr_core::id::SeatId&)>;

  const std::filesystem::path& downloads() const { return setup_.downloads; }
  const FreeSpaceProbe& free_space_probe() const { return setup_.free_space; }
  Instant now() const { return setup_.now(); }
  const std::shared_ptr<FilesDialer>& dialer() const { return sending_.dialer; }
  const std::optional<asio::any_io_executor>& blocking() const { return sending_.blocking; }
  const SendTimes& send_times() const { return sending_.times; }
  // The display name of a computer: the roster's, else its seat's fingerprint.
  std::string peer_name(const kr_core::id::SeatId& seat) const;

  // Lists a transfer under the next generation, then prunes.
  Listed add(NewTransfer t);

  // The transfers as views, the one added last first, after pruning. Takes the roster's read
  // lock before the list's mutex, for the names of the computers.
  std::vector<kr_api::TransferView> views();

  // Pauses, resumes or cancels the transfer whose offer id `id` spells: done or failed.
  kr_api::Response apply_verb(std::string_view id, TransferVerb verb);

  // Sets the state and detail of the entry with this key and generation; none: nothing.
  void update(const TransferKey& key, std::uint64_t generation, TransferState state,
              std::optional<std::string> detail);
  // Sets both pause flags, and the state moving or paused to match them.
  void set_pause_flags(const TransferKey& key, std::uint64_t generation, bool here, bool there);
  // The newest entry with this key as its task keeps it; none when there is none.
  std::optional<Listed> find(const TransferKey& key) const;
  // An entry waiting to start: `paused` with no detail when paused here, else `waiting` with the
  // detail; nobody has paused it there.
  void set_waiting(const TransferKey& key, std::uint64_t generation, bool paused_here,
                   std::optional<std::string> detail);
  // The entry's flags; none once it is gone.
  std::optional<TransferFlags> flags(const TransferKey& key, std::uint64_t generation) const;
  // Tells every outgoing clipboard transfer to `seat` that has not ended to cancel.
  void cancel_clipboard(const kr_core::id::SeatId& seat);
  const std::shared_ptr<kr_store::SharedRoster>& roster() const { return setup_.roster; }

  // Runs blocking file work on the pool (a thread of its own without one).
  void run_blocking(std::function<void()> work) const;

  // Receiving. The waits; set before any offer arrives.
  const ReceiveTimes& receive_times() const { return receive_times_; }
  void set_receive_times(ReceiveTimes times) { receive_times_ = times; }
  // Why the sending computer of `key` may not start another offer here now (too many of its
  // transfers under way or unfinished, the entry of the same offer not counted); none when it
  // may. add_incoming asks the same, so this only spares the work on an offer that would be
  // refused.
  std::optional<std::string> incoming_refusal(const TransferKey& key);
  // Lists an incoming offer, takes over the unfinished entry of the same offer, or says why not.
  // The entry starts asking, with a control channel of its own.
  AddIncoming add_incoming(NewTransfer offer);
  // Whether an offer of `total` bytes, `held` of them here, fits the volume of `destination`
  // beside what the other offers under way still expect; with `reserve`, its own remaining
  // bytes then count against later offers.
  std::optional<NoRoom> check_room(const TransferKey& key, std::uint64_t generation,
                                   std::uint64_t total, std::uint64_t held,
                                   const std::filesystem::path& destination, bool reserve);
  // Notes where the entry's offer is staged.
  void set_staging(const TransferKey& key, std::uint64_t generation, std::filesystem::path folder);
  // Ends the entry done with the path shown for it.
  void set_done(const TransferKey& key, std::uint64_t generation, std::filesystem::path placed);
  void set_clipboard_hook(ClipboardHook hook);
  // Gives received clipboard files to the hook; without one they are dropped.
  void hand_clipboard_files(std::vector<std::filesystem::path> paths,
                            const kr_core::id::SeatId& seat);

  // Drops finished entries that ended long ago, and the earliest of too many. Exposed for the
  // tasks that list transfers in bulk; views and add prune by themselves.
  void prune();

  // The engine's two bytes: pacing while input or sound is busy, and the shared clipboard.
  void set_flags(bool pace_files, bool clipboard_on) {
    pace_files_.store(pace_files, std::memory_order_relaxed);
    clipboard_on_.store(clipboard_on, std::memory_order_relaxed);
  }
  bool pace_files() const { return pace_files_.load(std::memory_order_relaxed); }
  bool clipboard_on() const { return clipboard_on_.load(std::memory_order_relaxed); }

  // The connected computers: 1 takes files, 0 does not; Gone removes the computer. Every
  // change wakes those waiting for one.
  void set_peer(const kr_core::id::SeatId& seat, FilesPeer state);
  // The seat's byte, none while it is not connected.
  std::optional<std::uint8_t> peer_files(const kr_core::id::SeatId& seat) const;
  // How many changes there have been; read it before looking, then wait past it.
  std::uint64_t peer_changes() { return peers_changed_.count(); }
  // Waits until a change after `seen`; false when the deadline came first.
  asio::awaitable<bool> wait_peer_change(std::uint64_t seen, kr_rt::Signal::TimePoint deadline);
  bool wait_peer_change_blocking(std::uint64_t seen, kr_rt::Signal::TimePoint deadline);

 private:
  void prune_locked(Instant now);
  Transfer* find_locked(const TransferKey& key, std::uint64_t generation);
  std::optional<std::string> incoming_refusal_locked(const TransferKey& key) const;

  // An incoming entry whose task is gone: ends it cancelled and discards its staging.
  void cancel_orphan_locked(Transfer& t, Instant now);

  Setup setup_;
  Sending sending_;
  ReceiveTimes receive_times_;
  std::mutex hook_mu_;
  ClipboardHook clipboard_hook_;
  mutable std::mutex mu_;
  std::vector<Transfer> list_;
  std::uint64_t generation_ = 0;

  std::atomic<bool> pace_files_{false};
  std::atomic<bool> clipboard_on_{false};

  mutable std::mutex peers_mu_;
  std::map<kr_core::id::SeatId, std::uint8_t> peers_;
  kr_rt::Signal peers_changed_;
};

}  // namespace korvaned::files
