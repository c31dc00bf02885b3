// The receiver of an accepted offer's file streams: one stream at a time, its header checked
// against the offer and what is held here, its bytes handed to the offer's writer thread, its
// digest last, and the writer's verdict awaited before the next stream. The files checked are
// flushed together and kept once the streams end.

#include <fmt/format.h>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <map>

#include "files/recv.hpp"
#include "kr_files/plan.hpp"
#include "kr_rt/named_thread.hpp"

namespace korvaned::files::recv {

namespace {

namespace quic = kr_link::quic;
using kr_files::plan::display_name;
using kr_files::plan::ItemKind;
using Failure = ReceiveFailure;
using Outcome = kr_core::Status<ReceiveFailure>;

Failure file_failure(std::string text) {
  return Failure{Failure::Kind::File, std::move(text)};
}

// Reads exactly `out.size()` bytes; the count read when the stream ends first, or the error.
asio::awaitable<kr_core::Result<std::size_t, quic::StreamError>> read_exactly(
    quic::RecvStream& s, std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    auto n = co_await s.read(out.subspan(got), out.size() - got);
    if (!n.ok()) co_return kr_core::Err(n.error());
    if (*n == 0) break;
    got += *n;
  }
  co_return got;
}

// The header, read within `limit`: none with the failure.
asio::awaitable<kr_core::Result<std::array<std::uint8_t, kHeaderBytes>, Failure>> read_header(
    quic::Connection& conn, quic::RecvStream& s, ReceiveTimes::Duration limit) {
  using namespace asio::experimental::awaitable_operators;
  std::array<std::uint8_t, kHeaderBytes> h{};
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto race = read_exactly(s, h) || timer.async_wait(asio::use_awaitable);
  auto raced = co_await std::move(race);
  if (raced.index() == 1)
    co_return kr_core::Err(file_failure("a file's header did not come in time"));
  auto& got = std::get<0>(raced);
  if (!got.ok() || *got < h.size()) {
    co_return kr_core::Err(closed_reason(conn, "a file came without its header"));
  }
  co_return h;
}

template <class T>
T little_endian(const std::uint8_t* p) {
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(p[i]) << (8 * i);
  return v;
}

using Verdict = kr_core::Status<std::string>;

// One file for the writer thread: where it goes, its bytes, and where its verdict goes.
struct WriteJob {
  std::uint32_t index = 0;
  std::uint64_t first = 0;
  kr_rt::Receiver<WriterMessage> chunks;
  kr_rt::Sender<Verdict> verdict;
};

// The offer's writer: one thread that writes its files one after another. A thread of its own,
// since it waits on the network as long as the transfer is paused, which must not take one of
// the shared pool's few threads; one for the offer, not one started per file. It ends once the
// jobs' channel closes; a writer that could not start closes it, and every job's verdict
// channel closes unanswered.
kr_rt::Sender<WriteJob> start_writer(const StreamsInputs& in) {
  auto [tx, rx] = kr_rt::make_queue<WriteJob>(1);
  auto jobs = std::make_shared<kr_rt::Receiver<WriteJob>>(std::move(rx));
  auto started = kr_rt::spawn_named(
      "korvaned-file-writer",
      [offer = in.offer, staged = in.staged, lock = in.stage_lock, mark = in.mark, jobs] {
        while (std::optional<WriteJob> job = jobs->recv()) {
          try {
            (void)job->verdict.try_send(write_file(*offer, staged->folder, *lock, job->index,
                                                   job->first, mark, job->chunks));
          } catch (...) {
            // This job's verdict channel closes unanswered: its writing died.
          }
        }
      });
  if (started.ok()) started->detach();
  return std::move(tx);
}

// A file's job and the receiver's ends of its channels, made in a plain function: this
// compiler does not reliably move a braced temporary inside a coroutine.
struct FileChannels {
  kr_rt::Sender<WriterMessage> chunks;
  kr_rt::Receiver<Verdict> verdict;
  WriteJob job;
};

FileChannels file_channels(std::uint32_t index, std::uint64_t first) {
  auto [wtx, wrx] = kr_rt::make_queue<WriterMessage>(kWriterQueue);
  auto [vtx, vrx] = kr_rt::make_queue<Verdict>(1);
  return FileChannels{std::move(wtx), std::move(vrx),
                      WriteJob{index, first, std::move(wrx), std::move(vtx)}};
}

// Receives one file's stream after its header; the failure of the stream or of the writer.
asio::awaitable<Outcome> receive_file(StreamsInputs& in, kr_rt::Sender<WriteJob>& writer_jobs,
                                      quic::RecvStream& stream, std::uint32_t index,
                                      std::uint64_t first) {
  const auto& item = in.offer->items[index];
  FileChannels channels = file_channels(index, first);
  kr_rt::Receiver<Verdict> verdict = std::move(channels.verdict);
  // A writer that is gone closes the job's channels: the chunks go nowhere and the verdict
  // channel closes unanswered, which is said below.
  (void)co_await writer_jobs.async_send(std::move(channels.job));
  std::optional<Failure> failure;
  // The writer went away while bytes or the digest were on their way to it: its own verdict,
  // when it gave one, says why (a full disk, say).
  bool writer_gone = false;
  {
    kr_rt::Sender<WriterMessage> writer = std::move(channels.chunks);
    std::uint64_t remaining = item.size - first;
    while (remaining > 0 && !failure) {
      if (!(co_await send::wait_unpaused(*in.pause)).ok()) {
        failure = Failure{Failure::Kind::Connection, "ended"};
        break;
      }
      // A whole piece for the writer, not each fragment as it arrives: every hand-over wakes
      // the writer's thread, and fragments are a few packets long. The read waits for the whole
      // piece too, so this task is woken once for it rather than for every few packets. What
      // came of a piece cut short is written too: the next attempt goes on from there.
      Chunk piece(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kPiece)));
      std::size_t got = 0;
      while (got < piece.size()) {
        auto n = co_await stream.read(std::span(piece).subspan(got), piece.size() - got);
        if (!n.ok()) {
          failure =
              closed_reason(in.conn, fmt::format("a file's stream broke: {}", n.error().message()));
          break;
        }
        if (*n == 0) {
          failure = closed_reason(in.conn, "a file ended before its size");
          break;
        }
        got += *n;
        in.progress->fetch_add(*n, std::memory_order_relaxed);
      }
      if (got == 0) break;
      piece.resize(got);
      remaining -= got;
      WriterMessage message = std::move(piece);
      if (!(co_await writer.async_send(std::move(message))).ok() && !failure) {
        writer_gone = true;
        failure = file_failure("the file could not be written");
      }
    }
    if (!failure) {
      Digest digest{};
      auto got = co_await read_exactly(stream, digest);
      if (!got.ok() || *got < digest.size()) {
        failure = closed_reason(in.conn, "a file ended without its hash");
      } else {
        std::array<std::uint8_t, 1> extra{};
        auto more = co_await stream.read(extra);
        if (more.ok() && *more > 0) {
          stream.stop(kStopSurplus);
          failure =
              file_failure("more bytes came than the offer declared, so the transfer was stopped");
        } else if (!more.ok()) {
          failure = closed_reason(in.conn,
                                  fmt::format("a file's stream broke: {}", more.error().message()));
        } else if (WriterMessage last = digest;
                   !(co_await writer.async_send(std::move(last))).ok()) {
          writer_gone = true;
          failure = file_failure(fmt::format("{} could not be written", display_name(item.path)));
        }
      }
    }
    // The writer's end closes here: without a digest it keeps its part file.
  }
  auto result = co_await verdict.async_recv();
  if (writer_gone && result && !result->ok()) co_return kr_core::Err(file_failure(result->error()));
  if (failure) co_return kr_core::Err(std::move(*failure));
  if (!result) {
    co_return kr_core::Err(
        file_failure(fmt::format("{} could not be written", display_name(item.path))));
  }
  if (!result->ok()) co_return kr_core::Err(file_failure(result->error()));
  co_return kr_core::kOk;
}

}  // namespace

ReceiveFailure closed_reason(const quic::Connection& conn, std::string text) {
  const auto reason = conn.close_reason();
  if (!reason) return file_failure(std::move(text));
  const auto why = send::close_reason(*reason);
  if (std::holds_alternative<std::uint64_t>(why)) {
    return Failure{Failure::Kind::Connection, "the connection closed"};
  }
  return Failure{Failure::Kind::Connection, std::get<std::string>(why)};
}

namespace {

// Takes the streams until every expected file is checked; `checked` lists each file checked.
asio::awaitable<Outcome> receive_all(StreamsInputs& in, std::vector<std::uint32_t>& checked) {
  const auto& items = in.offer->items;
  std::map<std::uint32_t, std::uint64_t> held;
  for (const auto& e : in.held) held[e.index] = e.bytes;
  auto held_of = [&](std::uint32_t i) {
    const auto it = held.find(i);
    return it == held.end() ? std::uint64_t{0} : it->second;
  };
  std::size_t expected = 0;
  for (std::size_t i = 0; i < items.size() && i <= UINT32_MAX; ++i) {
    if (items[i].kind != ItemKind::file) continue;
    const auto index = static_cast<std::uint32_t>(i);
    const auto it = held.find(index);
    if (it == held.end() || it->second < items[i].size) ++expected;
  }
  const auto header_limit = in.transfers->receive_times().header;
  kr_rt::Sender<WriteJob> writer_jobs = start_writer(in);
  while (expected > 0) {
    if (!(co_await send::wait_unpaused(*in.pause)).ok()) {
      co_return kr_core::Err(Failure{Failure::Kind::Connection, "ended"});
    }
    auto stream = co_await in.conn.accept_uni();
    if (!stream) {
      const auto reason = in.conn.close_reason();
      co_return kr_core::Err(Failure{
          Failure::Kind::Connection,
          reason ? kr_link::quic::describe_connection_error(*reason) : "the connection closed"});
    }
    auto header = co_await read_header(in.conn, *stream, header_limit);
    if (!header.ok()) co_return kr_core::Err(header.error());
    const auto index = little_endian<std::uint32_t>(header->data() + 16);
    const auto first = little_endian<std::uint64_t>(header->data() + 20);
    if (index >= items.size() || items[index].kind != ItemKind::file ||
        !std::equal(in.offer->id.bytes().begin(), in.offer->id.bytes().end(), header->begin())) {
      co_return kr_core::Err(file_failure("a stream named no file of this offer"));
    }
    const auto& item = items[index];
    const auto whole = held.find(index);
    if (whole != held.end() && whole->second == item.size) {
      co_return kr_core::Err(file_failure(fmt::format("{} came twice", display_name(item.path))));
    }
    if (first != held_of(index)) {
      co_return kr_core::Err(file_failure(
          kr_files::stage::FileError::wrong_start(item.path, first, held_of(index)).text()));
    }
    auto one = co_await receive_file(in, writer_jobs, *stream, index, first);
    if (!one.ok()) co_return one;
    checked.push_back(index);
    held[index] = item.size;
    --expected;
  }
  co_return kr_core::kOk;
}

}  // namespace

asio::awaitable<kr_core::Status<ReceiveFailure>> receive_streams(StreamsInputs in) {
  std::vector<std::uint32_t> checked;
  auto r = co_await receive_all(in, checked);
  if (checked.empty()) co_return r;
  // What was checked is kept however the streams ended, as each file's own flush kept it.
  auto keep = [folder = in.staged->folder, lock = in.stage_lock, checked = std::move(checked)] {
    return keep_checked(folder, *lock, checked);
  };
  auto kept = co_await on_pool<Verdict>(*in.transfers, std::move(keep));
  if (!r.ok()) co_return r;
  if (!kept) co_return kr_core::Err(file_failure("the files could not be kept"));
  if (!kept->ok()) co_return kr_core::Err(file_failure(kept->error()));
  co_return kr_core::kOk;
}

}  // namespace korvaned::files::recv
