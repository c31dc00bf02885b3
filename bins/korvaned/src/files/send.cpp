#include "files/send.hpp"

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

#include "files/wire.hpp"
#include "files/wire_stream.hpp"
#include "kr_files/pace.hpp"
#include "kr_files/source.hpp"
#include "kr_rt/log.hpp"

namespace korvaned::files::send {

namespace {

using namespace std::chrono_literals;
namespace quic = kr_link::quic;
namespace source = kr_files::source;
using Clock = std::chrono::steady_clock;
using kr_files::plan::ItemKind;
using wire::FilesFrame;

constexpr std::string_view kTarget = "korvaned::files::send";

// Application close codes of a files connection.
constexpr std::uint64_t kFinished = 0;
constexpr std::uint64_t kBroken = 3;
constexpr std::uint64_t kCancelled = 20;
constexpr std::uint64_t kGaveUp = 21;
constexpr std::uint64_t kReplaced = 22;

// How many small files are read ahead of the one being sent.
constexpr std::size_t kReadAhead = 8;

SendOutcome done() {
  return {SendOutcome::Done{}};
}
SendOutcome failed(std::string text) {
  return {SendOutcome::Failed{std::move(text)}};
}
SendOutcome cancelled(std::optional<std::string> where = std::nullopt) {
  return {SendOutcome::Cancelled{std::move(where)}};
}
SendOutcome interrupted(std::string text) {
  return {SendOutcome::Interrupted{std::move(text)}};
}

std::array<std::uint8_t, 28> stream_header(const kr_core::files::OfferId& id, std::uint32_t index,
                                           std::uint64_t start) {
  std::array<std::uint8_t, 28> h{};
  std::memcpy(h.data(), id.bytes().data(), 16);
  for (int i = 0; i < 4; ++i) h[16 + i] = static_cast<std::uint8_t>(index >> (8 * i));
  for (int i = 0; i < 8; ++i) h[20 + i] = static_cast<std::uint8_t>(start >> (8 * i));
  return h;
}

// Starts the reader of one file on the blocking pool (a thread of its own without one).
void start_reader(const Transfers& transfers, std::filesystem::path path, std::uint64_t size,
                  std::uint64_t start, kr_rt::Sender<source::SourceMessage> out) {
  auto work = [path = std::move(path), size, start, out = std::move(out)]() mutable {
    source::read_file(path, size, start, std::move(out));
  };
  if (transfers.blocking()) {
    asio::post(*transfers.blocking(), std::move(work));
  } else {
    std::thread(std::move(work)).detach();
  }
}

// Writes one file's stream; Done once its digest is written and the stream finished.
// One file to send: where it starts, and its reader's queue once the reader was started.
struct FileToSend {
  std::uint32_t index = 0;
  std::uint64_t start = 0;
  std::optional<kr_rt::Receiver<source::SourceMessage>> read;
};

// Starts the file's reader unless it runs already.
void start_reading(FileToSend& file, const kr_files::plan::OfferPlan& plan,
                   const Transfers& transfers) {
  if (file.read) return;
  auto [tx, rx] = kr_rt::make_queue<source::SourceMessage>(source::kQueue);
  start_reader(transfers, *plan.sources[file.index], plan.items[file.index].size, file.start,
               std::move(tx));
  file.read.emplace(std::move(rx));
}

// Whether the file's bytes from its start and its digest fit its reader's queue whole, so that
// its reader, started early, ends without waiting for the sending task.
bool fits_queue(const FileToSend& file, const kr_files::plan::OfferPlan& plan) {
  const std::uint64_t left = plan.items[file.index].size - file.start;
  return (left + source::kChunk - 1) / source::kChunk + 1 <= source::kQueue;
}

asio::awaitable<SendOutcome> send_one(quic::Connection& conn, const kr_files::plan::OfferPlan& plan,
                                      FileToSend& file, std::atomic<std::uint64_t>& progress,
                                      Transfers& transfers, PauseState& pause,
                                      kr_files::pace::Pacer& pacer) {
  if (!(co_await wait_unpaused(pause)).ok()) co_return interrupted("ended");
  // The file is read while the stream opens.
  start_reading(file, plan, transfers);
  auto& rx = *file.read;
  auto opened = co_await conn.open_uni();
  if (!opened.ok()) co_return interrupted(opened.error().message());
  quic::SendStream stream = *opened;
  // The header goes out with the file's first bytes and the digest with its last, so that a
  // small file is one write: each write sends at once. The stream's bytes are the same.
  const auto header = stream_header(plan.id, file.index, file.start);
  std::vector<std::uint8_t> pending(header.begin(), header.end());
  auto with_pending = [&pending](std::span<const std::uint8_t> bytes) {
    if (pending.empty()) return bytes;
    pending.insert(pending.end(), bytes.begin(), bytes.end());
    return std::span<const std::uint8_t>(pending);
  };
  // A stream left early holds at least its header, and is finished, not reset: the receiver
  // finds it short.
  auto leave = [&](SendOutcome o) -> asio::awaitable<SendOutcome> {
    if (!pending.empty()) (void)co_await stream.write(pending);
    (void)stream.finish();
    co_return o;
  };
  std::optional<source::SourceMessage> next;
  for (;;) {
    std::optional<source::SourceMessage> msg = std::move(next);
    next.reset();
    if (!msg) msg = co_await rx.async_recv();
    if (!msg) {
      if (!pending.empty()) (void)co_await stream.write(pending);
      co_return done();
    }
    if (auto* data = std::get_if<source::Data>(&*msg)) {
      std::size_t at = 0;
      while (at < data->bytes.size()) {
        if (!(co_await wait_unpaused(pause)).ok()) co_return co_await leave(interrupted("ended"));
        const bool pacing = transfers.pace_files();
        const std::size_t len = pacer.piece_len(pacing, data->bytes.size() - at);
        const auto rtt = std::chrono::microseconds(conn.stats().smoothed_rtt_us);
        const auto wait = pacer.admit(Clock::now(), rtt, len, pacing);
        if (wait > Clock::duration::zero()) {
          const auto ex = co_await asio::this_coro::executor;
          asio::steady_timer timer(ex, wait);
          co_await timer.async_wait(asio::use_awaitable);
        }
        auto piece = with_pending(std::span(data->bytes).subspan(at, len));
        bool last = false;
        if (at + len == data->bytes.size()) {
          // The digest, when it is there already, rides with the file's last bytes.
          if (auto r = rx.try_recv(); r.ok()) {
            next.emplace(std::move(r).value());
            if (auto* digest = std::get_if<source::Digest>(&*next)) {
              if (pending.empty()) pending.assign(piece.begin(), piece.end());
              pending.insert(pending.end(), digest->sha256.begin(), digest->sha256.end());
              piece = pending;
              next.reset();
              last = true;
            }
          }
        }
        // The stream's end goes out with its last bytes.
        const auto w = co_await stream.write(piece, last);
        pending.clear();
        if (!w.ok()) co_return co_await leave(interrupted(w.error().message()));
        at += len;
        progress.fetch_add(len);
      }
    } else if (auto* digest = std::get_if<source::Digest>(&*msg)) {
      const auto w = co_await stream.write(with_pending(digest->sha256), true);
      pending.clear();
      if (!w.ok()) co_return co_await leave(interrupted(w.error().message()));
    } else {
      co_return co_await leave(failed(std::get<source::Failed>(*msg).text));
    }
  }
}

FilesFrame offer_frame(const kr_files::plan::OfferPlan& plan) {
  FilesFrame::Offer o;
  o.id = plan.id;
  o.flags = plan.clipboard;
  o.total = plan.total;
  o.items.reserve(plan.items.size());
  for (const auto& item : plan.items) {
    o.items.push_back(
        wire::OfferItem{static_cast<std::uint8_t>(item.kind), item.size, item.mtime, item.path});
  }
  return o;
}

// The accepted files, or none when the accept names something the offer does not have.
std::optional<std::map<std::uint32_t, std::uint64_t>> check_accept(
    const FilesFrame::Accept& accept, const kr_files::plan::OfferPlan& plan) {
  std::map<std::uint32_t, std::uint64_t> out;
  for (const auto& e : accept.entries) {
    if (e.index >= plan.items.size()) return std::nullopt;
    const auto& item = plan.items[e.index];
    if (item.kind != ItemKind::file || e.bytes > item.size) return std::nullopt;
    out[e.index] = e.bytes;
  }
  return out;
}

// The state of one attempt once the connection and its control stream are up.
struct Attempt {
  AttemptInputs& in;
  quic::Connection conn;
  quic::SendStream send;
  kr_rt::Receiver<wire::FrameRead> frames;
  std::shared_ptr<kr_rt::Signal> wake;
  const SendTimes& times;
  bool paused_there = false;
  std::shared_ptr<PauseState> pause;

  SendOutcome close(std::uint64_t code, SendOutcome o) {
    conn.close(code);
    return o;
  }

  void set_pause() {
    const bool paused = *in.paused_here || paused_there;
    if (pause) pause->set(paused);
    in.transfers->set_pause_flags(in.key, in.generation, *in.paused_here, paused_there);
  }

  // This side failed: tell the receiver, let it close, then give up.
  asio::awaitable<SendOutcome> fail(std::string text) {
    // (Frames are named first: g++ 12 destroys a temporary inside a co_await twice.)
    const FilesFrame frame = FilesFrame::Failed{text};
    (void)co_await wire::write_frame(send, frame);
    (void)send.finish();
    const auto deadline = Clock::now() + times.close_wait;
    while (!conn.close_reason()) {
      if (!co_await wake->async_wait_until(deadline)) break;
    }
    co_return close(kGaveUp, failed(std::move(text)));
  }

  // The receiver closed with 0: done only when its done frame came before the close.
  asio::awaitable<SendOutcome> drain_for_done() {
    const auto deadline = Clock::now() + times.close_wait;
    for (;;) {
      auto r = frames.try_recv();
      if (r.ok()) {
        if (r->ok() && (*r)->as<FilesFrame::Done>()) co_return done();
        continue;
      }
      if (r.error() == kr_rt::RecvError::closed) break;
      if (!co_await wake->async_wait_until(deadline)) break;
    }
    co_return interrupted("the connection closed");
  }

  asio::awaitable<SendOutcome> answer_wait() {
    const auto deadline = Clock::now() + times.answer;
    bool control_first = false;
    for (;;) {
      control_first = !control_first;
      for (int pass = 0; pass < 2; ++pass) {
        if ((pass == 0) == control_first) {
          auto c = in.control->try_recv();
          if (c.ok()) {
            if (*c == TransferControl::Resume || *c == TransferControl::Pause) {
              *in.paused_here = *c == TransferControl::Pause;
            } else if (*c == TransferControl::Cancel) {
              co_return close(kCancelled, cancelled());
            }
          } else if (c.error() == kr_rt::RecvError::closed) {
            co_return close(kCancelled, cancelled());
          }
        } else {
          auto r = frames.try_recv();
          if (r.ok()) {
            if (!r->ok()) {
              co_return close(kBroken, failed(fmt::format(
                                           "{} answered the offer with something else", in.peer)));
            }
            const FilesFrame& f = **r;
            if (auto* a = f.as<FilesFrame::Accept>()) {
              auto accepted = check_accept(*a, *in.plan);
              if (!accepted) {
                co_return close(
                    kBroken, failed(fmt::format("{} answered with files this offer does not have",
                                                in.peer)));
              }
              co_return co_await transfer(std::move(*accepted));
            }
            if (auto* refuse = f.as<FilesFrame::Refuse>()) {
              co_return close(
                  kFinished, failed(refusal_text(in.peer, static_cast<std::uint8_t>(refuse->reason),
                                                 refuse->detail)));
            }
            if (auto* p = f.as<FilesFrame::Pause>()) {
              paused_there = p->value != 0;
              continue;
            }
            co_return close(
                kBroken, failed(fmt::format("{} answered the offer with something else", in.peer)));
          }
          if (r.error() == kr_rt::RecvError::closed)
            co_return co_await wait_close(conn, times.close_wait);
        }
      }
      if (Clock::now() >= deadline) {
        co_return close(kGaveUp, failed(fmt::format("{} did not answer", in.peer)));
      }
      (void)co_await wake->async_wait_until(deadline);
    }
  }

  asio::awaitable<SendOutcome> transfer(std::map<std::uint32_t, std::uint64_t> accepted) {
    std::uint64_t resumed = 0;
    for (const auto& [index, offset] : accepted) resumed += offset;
    in.progress->store(resumed);
    pause = std::make_shared<PauseState>(*in.paused_here || paused_there);
    set_pause();
    auto [otx, orx] = kr_rt::make_queue<SendOutcome>(1);
    orx.watch(wake);
    // The sending task runs where the connection's own work does: its writes and the
    // acknowledgements that make room for them take turns there, rather than the connection's
    // lock passing between threads for every batch (which cost a tenth to a fifth of the rate).
    asio::co_spawn(
        conn.executor(),
        send_files(conn, in.plan, std::move(accepted), in.progress, in.transfers, pause),
        [otx = std::move(otx)](std::exception_ptr e, SendOutcome o) mutable {
          (void)otx.try_send(e ? interrupted("the file-sending task stopped") : std::move(o));
        });
    bool task_running = true;
    bool queue_open = true;
    std::optional<Clock::time_point> confirm_by;
    unsigned first = 0;
    for (;;) {
      first = (first + 1) % 5;
      for (unsigned n = 0; n < 5; ++n) {
        switch ((first + n) % 5) {
          case 0: {  // the file-sending task
            if (!task_running) break;
            auto r = orx.try_recv();
            if (!r.ok() && r.error() == kr_rt::RecvError::empty) break;
            task_running = false;
            if (!r.ok()) co_return co_await wait_close(conn, times.close_wait);
            if (std::holds_alternative<SendOutcome::Done>(r->value)) {
              confirm_by = Clock::now() + times.confirm;
            } else if (auto* f = std::get_if<SendOutcome::Failed>(&r->value)) {
              co_return co_await fail(f->text);
            } else if (std::holds_alternative<SendOutcome::Cancelled>(r->value)) {
              co_return *r;
            } else {
              co_return co_await wait_close(conn, times.close_wait);
            }
            break;
          }
          case 1: {  // the receiver's frames
            if (!queue_open) break;
            auto r = frames.try_recv();
            if (!r.ok()) {
              if (r.error() == kr_rt::RecvError::closed) queue_open = false;
              break;
            }
            const FilesFrame* f = r->ok() ? &**r : nullptr;
            if (f && f->as<FilesFrame::Done>()) co_return close(kFinished, done());
            if (auto* fl = f ? f->as<FilesFrame::Failed>() : nullptr) {
              co_return close(kGaveUp, failed(fmt::format("{}: {}", in.peer, fl->detail)));
            }
            if (auto* p = f ? f->as<FilesFrame::Pause>() : nullptr) {
              paused_there = p->value != 0;
              set_pause();
              break;
            }
            co_return close(kBroken, failed(fmt::format("{} said something out of turn", in.peer)));
          }
          case 2: {  // the user's verbs
            auto c = in.control->try_recv();
            if (!c.ok()) {
              if (c.error() == kr_rt::RecvError::closed) co_return close(kCancelled, cancelled());
              break;
            }
            if (*c == TransferControl::Resume || *c == TransferControl::Pause) {
              *in.paused_here = *c == TransferControl::Pause;
              const FilesFrame frame =
                  FilesFrame::Pause{static_cast<std::uint8_t>(*in.paused_here)};
              (void)co_await wire::write_frame(send, frame);
              set_pause();
            } else if (*c == TransferControl::Cancel) {
              co_return close(kCancelled, cancelled());
            }
            break;
          }
          case 3:  // the confirmation deadline
            if (confirm_by && Clock::now() >= *confirm_by) {
              co_return close(kGaveUp,
                              failed(fmt::format("{} did not say it had the files", in.peer)));
            }
            break;
          case 4: {  // the connection's end
            const auto reason = conn.close_reason();
            if (!reason) break;
            const auto why = close_reason(*reason);
            if (const auto* code = std::get_if<std::uint64_t>(&why)) {
              if (*code == kCancelled) co_return cancelled(in.peer);
              if (*code == kGaveUp)
                co_return failed(fmt::format("{} could not take them", in.peer));
              if (*code == kReplaced) co_return interrupted("a newer connection took over");
              co_return co_await drain_for_done();
            }
            co_return interrupted(std::get<std::string>(why));
          }
        }
      }
      (void)co_await wake->async_wait_until(confirm_by ? *confirm_by : Clock::time_point::max());
    }
  }
};

asio::awaitable<SendOutcome> attempt_on(AttemptInputs& in, quic::Connection conn) {
  const auto ex = co_await asio::this_coro::executor;
  auto bi = conn.open_bi();
  if (!bi.ok()) co_return interrupted(bi.error().message());
  const FilesFrame offer = offer_frame(*in.plan);
  const auto offered = co_await wire::write_frame(bi->send, offer);
  if (!offered.ok()) co_return interrupted(offered.error());
  auto [tx, rx] = kr_rt::make_queue<wire::FrameRead>(wire::kFrameQueue);
  asio::co_spawn(ex, wire::read_frames(std::move(bi->recv), std::move(tx), conn), asio::detached);
  in.transfers->update(in.key, in.generation, TransferState::asking, std::nullopt);
  Attempt a{in,
            conn,
            std::move(bi->send),
            std::move(rx),
            std::make_shared<kr_rt::Signal>(),
            in.transfers->send_times(),
            false,
            nullptr};
  a.frames.watch(a.wake);
  in.control->watch(a.wake);
  notify_on_close(ex, conn, a.wake);
  SendOutcome out = co_await a.answer_wait();
  if (a.pause) a.pause->close();
  co_return out;
}

}  // namespace

void notify_on_close(const asio::any_io_executor& ex, quic::Connection conn,
                     std::shared_ptr<kr_rt::Signal> wake) {
  asio::co_spawn(
      ex,
      [](quic::Connection c, std::shared_ptr<kr_rt::Signal> w) -> asio::awaitable<void> {
        (void)co_await c.closed();
        w->notify();
      }(std::move(conn), std::move(wake)),
      asio::detached);
}

void PauseState::set(bool paused) {
  paused_.store(paused);
  changed_.notify_all();
}

void PauseState::close() {
  closed_.store(true);
  changed_.notify_all();
}

asio::awaitable<kr_core::Status<std::string>> wait_unpaused(PauseState& pause) {
  for (;;) {
    const auto seen = pause.changed().count();
    if (!pause.paused()) co_return kr_core::kOk;
    if (pause.closed()) co_return kr_core::Err{std::string("ended")};
    (void)co_await pause.changed().async_wait_past(seen, kr_rt::Signal::TimePoint::max());
  }
}

asio::awaitable<SendOutcome> send_files(quic::Connection conn,
                                        std::shared_ptr<const kr_files::plan::OfferPlan> plan,
                                        std::map<std::uint32_t, std::uint64_t> accepted,
                                        std::shared_ptr<std::atomic<std::uint64_t>> progress,
                                        std::shared_ptr<Transfers> transfers,
                                        std::shared_ptr<PauseState> pause) {
  std::vector<FileToSend> files;
  for (std::uint32_t i = 0; i < plan->items.size(); ++i) {
    const auto& item = plan->items[i];
    if (item.kind == ItemKind::folder) continue;
    std::uint64_t start = 0;
    if (!accepted.empty()) {
      const auto it = accepted.find(i);
      if (it != accepted.end()) {
        if (it->second == item.size) continue;
        start = it->second;
      }
    }
    if (i >= plan->sources.size() || !plan->sources[i]) continue;
    files.push_back(FileToSend{i, start, std::nullopt});
  }
  // Small files are read ahead on the blocking pool while earlier ones are sent, so that no file
  // waits for its read: each of them fits its queue whole, so a reader never holds a pool thread
  // waiting for room. A reader whose file is never sent ends with its queue.
  kr_files::pace::Pacer pacer;
  std::size_t ahead = 0;  // files before this one were looked at for reading ahead
  for (std::size_t n = 0; n < files.size(); ++n) {
    ahead = std::max(ahead, n + 1);
    while (ahead < files.size() && ahead <= n + kReadAhead && fits_queue(files[ahead], *plan)) {
      start_reading(files[ahead++], *plan, *transfers);
    }
    SendOutcome one =
        co_await send_one(conn, *plan, files[n], *progress, *transfers, *pause, pacer);
    files[n].read.reset();
    if (!std::holds_alternative<SendOutcome::Done>(one.value)) co_return one;
  }
  co_return done();
}

asio::awaitable<SendOutcome> attempt(AttemptInputs in) {
  const auto& dialer = in.transfers->dialer();
  if (!dialer) co_return interrupted("the link is shutting down");
  auto dialed = co_await dialer->dial(in.key.seat);
  if (!dialed.ok()) co_return interrupted(dialed.error());
  quic::Connection conn = *dialed;
  SendOutcome out = co_await attempt_on(in, conn);
  // A connection no code has closed yet ends as finished.
  conn.close(kFinished);
  co_return out;
}

asio::awaitable<SendOutcome> wait_close(quic::Connection conn, Clock::duration limit) {
  auto wake = std::make_shared<kr_rt::Signal>();
  const auto ex = co_await asio::this_coro::executor;
  notify_on_close(ex, conn, wake);
  const auto deadline = Clock::now() + limit;
  std::optional<quic::CloseReason> reason;
  while (!(reason = conn.close_reason())) {
    if (!co_await wake->async_wait_until(deadline)) {
      reason = conn.close_reason();
      break;
    }
  }
  if (!reason) {
    conn.close(kGaveUp);
    co_return interrupted("the files connection stopped answering");
  }
  const auto why = close_reason(*reason);
  if (const auto* code = std::get_if<std::uint64_t>(&why)) {
    if (*code == kCancelled) co_return cancelled();
    if (*code == kGaveUp) co_return failed("the other computer could not take them");
    co_return interrupted("the connection closed");
  }
  co_return interrupted(std::get<std::string>(why));
}

std::variant<std::uint64_t, std::string> close_reason(const quic::CloseReason& reason) {
  using K = quic::CloseReason::Kind;
  switch (reason.kind) {
    case K::PeerApplication:
      if (reason.code == kFinished || reason.code == kCancelled || reason.code == kGaveUp ||
          reason.code == kReplaced) {
        return reason.code;
      }
      return fmt::format("the other computer closed it ({})", reason.code);
    case K::TimedOut:
      return std::string("the network went quiet");
    case K::ClosedHere:
      return std::string("closed here");
    default:
      return quic::describe_connection_error(reason);
  }
}

std::string refusal_text(std::string_view peer, std::uint8_t reason, std::string_view detail) {
  switch (reason) {
    case 1:
      return fmt::format(
          "{} does not take files from this computer ({}): turn files on for this computer there",
          peer, detail);
    case 2:
      return fmt::format("{} has no room for them: {}", peer, detail);
    case 4:
      return fmt::format("{} declined them: {}", peer, detail);
    default:
      return fmt::format("{} refused them: {}", peer, detail);
  }
}

std::string files_count_text(std::uint64_t files) {
  return files == 1 ? std::string("1 file") : fmt::format("{} files", files);
}

SendTimes::Duration retry_wait(std::optional<SendTimes::Duration> previous,
                               SendTimes::Duration attempt_lasted, const SendTimes& times) {
  if (!previous || attempt_lasted > times.long_attempt) return times.first_backoff;
  return std::min(*previous * 2, times.max_backoff);
}

asio::awaitable<void> run_offer(std::shared_ptr<Transfers> transfers,
                                std::shared_ptr<const kr_files::plan::OfferPlan> plan,
                                kr_rt::Receiver<TransferControl> control, TransferKey key) {
  using namespace asio::experimental::awaitable_operators;
  Transfers& tr = *transfers;
  const auto listed = tr.find(key);
  if (!listed) co_return;
  const std::uint64_t generation = listed->generation;
  const std::string peer = tr.peer_name(key.seat);
  const SendTimes times = tr.send_times();
  bool paused_here = false;
  std::optional<Clock::duration> backoff;
  auto finish = [&](TransferState state, std::optional<std::string> detail) {
    tr.update(key, generation, state, std::move(detail));
  };
  auto end_cancelled = [&] {
    kr_rt::log::info(kTarget, fmt::format("the transfer of files to {} was cancelled", peer));
    finish(TransferState::cancelled, std::nullopt);
  };
  auto wake = std::make_shared<kr_rt::Signal>();

  for (;;) {
    // Wait until the computer is connected, takes files and nothing is paused here.
    for (;;) {
      const std::uint64_t seen = tr.peer_changes();
      const auto files = tr.peer_files(key.seat);
      if (files == std::uint8_t{1} && !paused_here) break;
      std::optional<std::string> detail;
      if (!files) {
        detail = fmt::format("waits for {} to be online", peer);
      } else if (*files != 1) {
        detail = fmt::format("{} runs a Korvane that does not take files: update it there", peer);
      }
      tr.set_waiting(key, generation, paused_here, std::move(detail));
      control.watch(wake);
      auto c = control.try_recv();
      if (!c.ok() && c.error() == kr_rt::RecvError::empty) {
        auto peers_change = tr.wait_peer_change(seen, kr_rt::Signal::TimePoint::max());
        auto woken = wake->async_wait();
        auto either = std::move(peers_change) || std::move(woken);
        (void)co_await std::move(either);
        c = control.try_recv();
      }
      if (c.ok()) {
        if (*c == TransferControl::Cancel) {
          end_cancelled();
          co_return;
        }
        if (*c != TransferControl::Fetch) paused_here = *c == TransferControl::Pause;
      } else if (c.error() == kr_rt::RecvError::closed) {
        {
          end_cancelled();
          co_return;
        }
      }
    }

    const auto started = Clock::now();
    AttemptInputs inputs{peer,     generation,   transfers,        plan,
                         &control, &paused_here, listed->progress, key};
    SendOutcome out = co_await attempt(std::move(inputs));
    if (std::holds_alternative<SendOutcome::Done>(out.value)) {
      listed->progress->store(plan->total);
      std::uint64_t files = 0;
      for (const auto& item : plan->items) files += item.kind == ItemKind::file ? 1 : 0;
      kr_rt::log::info(kTarget, fmt::format("{} went to {}", files_count_text(files), peer));
      finish(TransferState::done, std::nullopt);
      co_return;
    }
    if (auto* f = std::get_if<SendOutcome::Failed>(&out.value)) {
      kr_rt::log::warn(kTarget, fmt::format("files did not go to {}: {}", peer, f->text));
      finish(TransferState::failed, f->text);
      co_return;
    }
    if (auto* c = std::get_if<SendOutcome::Cancelled>(&out.value)) {
      kr_rt::log::info(kTarget, fmt::format("the transfer of files to {} was cancelled", peer));
      std::optional<std::string> detail;
      if (c->where) detail = fmt::format("cancelled on {}", *c->where);
      finish(TransferState::cancelled, std::move(detail));
      co_return;
    }
    const std::string& text = std::get<SendOutcome::Interrupted>(out.value).text;
    backoff = retry_wait(backoff, Clock::now() - started, times);
    kr_rt::log::info(
        kTarget, fmt::format("the transfer of files to {} was interrupted ({}); it goes on when "
                             "{} is back",
                             peer, text, peer));
    tr.update(key, generation, TransferState::waiting, fmt::format("interrupted: {}", text));
    control.watch(wake);
    const auto until = Clock::now() + *backoff;
    for (;;) {
      auto c = control.try_recv();
      if (c.ok()) {
        if (*c == TransferControl::Cancel) {
          end_cancelled();
          co_return;
        }
        if (*c != TransferControl::Fetch) paused_here = *c == TransferControl::Pause;
        break;
      }
      if (c.error() == kr_rt::RecvError::closed) {
        end_cancelled();
        co_return;
      }
      if (!co_await wake->async_wait_until(until)) break;
    }
  }
}

}  // namespace korvaned::files::send
