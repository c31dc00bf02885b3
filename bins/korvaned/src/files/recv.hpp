#pragma once
// Receiving files: the task that takes files connections from the link, one task per
// connection that takes its offer in, the offer's receiving from the accept to the placed
// files, the file streams' receiver and the writer of each file.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "files/send.hpp"
#include "files/transfers.hpp"
#include "files/wire.hpp"
#include "files/wire_stream.hpp"
#include "kr_files/plan.hpp"
#include "kr_files/stage.hpp"
#include "kr_link/net/file_connection.hpp"
#include "kr_link/quic/connection.hpp"
#include "kr_rt/queue.hpp"

namespace korvaned::files::recv {

inline constexpr std::string_view kLogTarget = "korvaned::files";

// Received files go under the downloads folder in this folder, one folder per computer.
inline constexpr std::string_view kReceiveFolder = "Korvane";
using kr_files::stage::kClipboardFolder;
// The receive folder and the sending computer's folder must be this user's alone to write.
inline constexpr std::size_t kCheckedFolders = 2;

// Runs `work` on the blocking pool and waits for its answer; none when the job died.
template <class T, class F>
asio::awaitable<std::optional<T>> on_pool(const Transfers& transfers, F work) {
  auto [tx, rx] = kr_rt::make_queue<T>(1);
  auto job = std::make_shared<F>(std::move(work));
  transfers.run_blocking([job, tx = std::move(tx)]() mutable {
    try {
      (void)tx.try_send((*job)());
    } catch (...) {
      // Unanswered: the waiter hears the channel close.
    }
  });
  co_return co_await rx.async_recv();
}

// Application close codes of a files connection.
inline constexpr std::uint64_t kFinished = 0;
inline constexpr std::uint64_t kBroken = 3;
inline constexpr std::uint64_t kCancelled = 20;
inline constexpr std::uint64_t kGaveUp = 21;
inline constexpr std::uint64_t kReplaced = 22;

// Clipboard offers above this many bytes wait until someone fetches them.
inline constexpr std::uint64_t kHoldAbove = 268'435'456;
// The largest piece read off a file stream and handed to the writer.
inline constexpr std::size_t kPiece = 262'144;
// Chunks waiting for the writer.
inline constexpr std::size_t kWriterQueue = 8;
// Bytes of a file written between two flushes of it behind the writer's back.
inline constexpr std::uint64_t kFlushEvery = 64 << 20;
// Up to this many checked files are flushed one by one, more with one flush of their volume. A
// small file's flush costs a fraction of a millisecond, and a large one's little once it was
// flushed along the way; the volume's flush also waits for whatever else anyone wrote to it
// lately (a second or more for a GiB), but is one flush for thousands of files.
inline constexpr std::size_t kFlushEachUpTo = 16;
// The bytes that open a file stream: offer id, file index, first byte.
inline constexpr std::size_t kHeaderBytes = 28;
// The code a stream is stopped with when more bytes came than declared.
inline constexpr std::uint64_t kStopSurplus = 21;
// The attribute that tells a file came from elsewhere, and what it says.
inline constexpr std::string_view kOriginAttribute = "user.xdg.origin.url";
std::string origin_mark(const kr_core::id::SeatId& sender);

// The offer as the staging takes it, from its frame.
kr_files::stage::Offer stage_offer(const wire::FilesFrame::Offer& offer);

// What the task of one offer shares with its parts.
struct ReceiveContext {
  std::string name;  // the sending computer's display name
  std::shared_ptr<Transfers> transfers;
  kr_link::quic::Connection connection;
  std::shared_ptr<std::atomic<std::uint64_t>> progress;
  std::shared_ptr<std::mutex> stage_lock;
  std::uint64_t generation = 0;
  TransferKey key;
};

// The entry's name (the first top-level name, cut for showing) and how many more there are.
struct OfferLabel {
  std::string name;
  std::uint32_t more = 0;
};
OfferLabel offer_label(const kr_files::plan::ReceivePlan& plan);

// The accept that declares every file of the offer already here.
std::vector<wire::AcceptEntry> all_present(const std::vector<wire::OfferItem>& items);
std::vector<wire::AcceptEntry> accept_entries(
    const std::vector<kr_files::stage::ResumeEntry>& held);

// The folder a computer's files go into: its display name as a file name, else the name with
// "_" after it.
std::string peer_folder_name(std::string_view display_name);
// That folder inside the receive folder, under the downloads folder.
kr_files::stage::ReceiveFolder peer_folder(const std::filesystem::path& downloads,
                                           std::string_view display_name);

// Drains the link's queue of files connections, one task each; ends when the queue closes.
asio::awaitable<void> take_connections(kr_rt::Receiver<kr_link::net::FileConnection> queue,
                                       std::shared_ptr<Transfers> transfers);

// Takes one connection's offer in and sees it through. The connection is closed when it ends.
asio::awaitable<void> take_offer(kr_link::net::FileConnection incoming,
                                 std::shared_ptr<Transfers> transfers);

// Refuses the offer, lets the sender close first for a while, and closes the connection.
asio::awaitable<void> refuse(kr_link::quic::Connection conn, kr_link::quic::SendStream& send,
                             wire::RefuseReason reason, std::string detail,
                             ReceiveTimes::Duration let_close);

// Waits until the connection ends or the wait runs out.
asio::awaitable<void> wait_closed(kr_link::quic::Connection conn, ReceiveTimes::Duration limit);

// One recorded offer and what its task was given.
struct OfferInputs {
  ReceiveContext ctx;
  wire::FilesFrame::Offer offer;
  kr_files::plan::ReceivePlan plan;
  kr_link::quic::SendStream send;
  kr_rt::Receiver<wire::FrameRead> frames;
  kr_rt::Receiver<TransferControl> control;
};

// Prepares, checks the room for, holds or accepts the offer, receives its files and places
// them; every ending goes into the entry and onto the connection.
asio::awaitable<void> receive_offer(OfferInputs in);

// Why the file streams stopped short: the connection went (kept for a later attempt), or a
// file or its stream was wrong.
struct ReceiveFailure {
  enum class Kind : std::uint8_t { Connection = 0, File = 1 };
  Kind kind = Kind::File;
  std::string text;
  bool operator==(const ReceiveFailure&) const = default;
};

// What the streams receiver works on.
struct StreamsInputs {
  kr_link::quic::Connection conn;
  std::shared_ptr<const kr_files::stage::Offer> offer;
  std::vector<kr_files::stage::ResumeEntry> held;
  std::shared_ptr<send::PauseState> pause;
  std::shared_ptr<std::atomic<std::uint64_t>> progress;
  std::shared_ptr<const kr_files::stage::Staged> staged;
  std::shared_ptr<std::mutex> stage_lock;
  std::string mark;  // the origin attribute's value
  std::shared_ptr<Transfers> transfers;
};

// Takes the offer's file streams one at a time into the staging folder until every expected
// file is whole and checked.
asio::awaitable<kr_core::Status<ReceiveFailure>> receive_streams(StreamsInputs in);

// The failure for a stream problem: the connection's end in words once it has ended.
ReceiveFailure closed_reason(const kr_link::quic::Connection& conn, std::string text);

// One message to a file's writer: a piece of the file, or the sender's digest, last.
using Chunk = std::vector<std::uint8_t>;
using Digest = std::array<std::uint8_t, 32>;
using WriterMessage = std::variant<Chunk, Digest>;

// The modification time a received file is given (none: it keeps the time of its writing).
std::optional<std::int64_t> file_time(std::int64_t offered);

// Blocking: writes file `index` of the offer from `first` on into "{index}.part", flushing it
// every kFlushEvery bytes on the way, checks the whole against the digest, marks and times it;
// keep_checked flushes and keeps it. Holds `stage_lock` throughout. The failure's text on
// failure.
kr_core::Status<std::string> write_file(const kr_files::stage::Offer& offer,
                                        const std::filesystem::path& folder, std::mutex& stage_lock,
                                        std::uint32_t index, std::uint64_t first,
                                        std::string_view mark,
                                        kr_rt::Receiver<WriterMessage>& queue);

// Blocking: flushes the checked files ("{index}.part" written whole by write_file), each or with
// their volume (kFlushEachUpTo), then keeps each as "{index}.ok". Holds `stage_lock`.
kr_core::Status<std::string> keep_checked(const std::filesystem::path& folder,
                                          std::mutex& stage_lock,
                                          const std::vector<std::uint32_t>& checked);

}  // namespace korvaned::files::recv
