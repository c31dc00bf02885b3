// Receiving one recorded offer: its folders and staging, the room check, a large clipboard
// offer held until fetched, the accept, then the watch over the file streams, the sender's
// frames, the local verbs and the connection, and every way it ends.

#include <fmt/format.h>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>

#include <exception>

#include "files/recv.hpp"
#include "kr_core/size_text.hpp"
#include "kr_rt/log.hpp"
#include "kr_sys/files.hpp"

namespace korvaned::files::recv {

namespace {

namespace quic = kr_link::quic;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kr_core::size_text;
using kr_files::stage::Staged;
using wire::FilesFrame;
using wire::RefuseReason;

std::string interrupted_detail(const std::string& name) {
  return fmt::format("interrupted: it goes on when {} sends again", name);
}

// Syncs every folder of a placed tree, so the renames that put files there are on the disk.
void sync_tree(const fs::path& folder) {
  namespace sysfiles = kr_sys::files;
  sysfiles::EntryInfo info;
  if (sysfiles::entry_info(folder, false, info) || info.kind != sysfiles::EntryInfo::Kind::folder) {
    return;
  }
  std::vector<std::string> names;
  if (!sysfiles::list_folder(folder, names)) {
    for (const auto& n : names) sync_tree(folder / n);
  }
  if (auto ec = sysfiles::sync_folder(folder)) {
    kr_rt::log::warn(kLogTarget,
                     fmt::format("{} cannot be flushed: {}", folder.string(), ec.message()));
  }
}

// The state of one offer's task.
struct OfferTask {
  OfferInputs& in;
  ReceiveContext& ctx;
  Transfers& tr;
  const ReceiveTimes times;
  std::shared_ptr<const kr_files::stage::Offer> offer;
  std::shared_ptr<kr_rt::Signal> wake = std::make_shared<kr_rt::Signal>();
  std::shared_ptr<const Staged> staged;

  void update(TransferState state, std::optional<std::string> detail) {
    tr.update(ctx.key, ctx.generation, state, std::move(detail));
  }

  asio::awaitable<void> refuse_with(RefuseReason reason, std::string detail) {
    co_await refuse(ctx.connection, in.send, reason, std::move(detail), times.let_close);
  }

  // Removes the offer's staging on the blocking pool, under its lock.
  asio::awaitable<void> discard_stage() {
    auto job = [folder = staged->folder, lock = ctx.stage_lock] {
      std::lock_guard hold(*lock);
      kr_files::stage::remove_stage(folder);
      return true;
    };
    (void)co_await on_pool<bool>(tr, std::move(job));
  }

  asio::awaitable<void> fail(std::string text) {
    kr_rt::log::warn(kLogTarget, fmt::format("files from {} did not come: {}", ctx.name, text));
    co_await discard_stage();
    update(TransferState::failed, std::move(text));
  }

  // Writes a failed frame, lets the sender close first for a short while, and gives up.
  asio::awaitable<void> fail_with_frame(std::string text) {
    const FilesFrame frame = FilesFrame::Failed{text};
    (void)co_await wire::write_frame(in.send, frame);
    (void)in.send.finish();
    co_await wait_closed(ctx.connection, times.fail_close);
    ctx.connection.close(kGaveUp);
    co_await fail(std::move(text));
  }

  std::string no_room_detail(const NoRoom& r) const {
    return fmt::format("{} needed with 1 GB to spare, {} free", size_text(r.needed),
                       size_text(r.available));
  }

  std::uint64_t files() const {
    return static_cast<std::uint64_t>(
        std::count_if(in.offer.items.begin(), in.offer.items.end(),
                      [](const wire::OfferItem& i) { return i.kind == 0; }));
  }

  asio::awaitable<void> run(const kr_files::stage::ReceiveFolder& peer_folder,
                            const kr_files::stage::ReceiveFolder& destination) {
    auto prepare = [destination, offer = offer, lock = ctx.stage_lock] {
      return kr_files::stage::prepare(destination, *lock, *offer);
    };
    auto prepared = co_await on_pool<kr_core::Result<Staged, std::string>>(tr, std::move(prepare));
    if (!prepared || !prepared->ok()) {
      const std::string why = prepared ? prepared->error() : std::string("the staging stopped");
      const std::string text =
          fmt::format("files from {} cannot be written here: {}", ctx.name, why);
      kr_rt::log::warn(kLogTarget, text);
      update(TransferState::failed, text);
      co_await refuse_with(RefuseReason::Other, why);
      co_return;
    }
    staged = std::make_shared<const Staged>(std::move(**prepared));
    tr.set_staging(ctx.key, ctx.generation, staged->folder);

    std::uint64_t held = 0;
    for (const auto& e : staged->resume) held += e.bytes;
    const auto flags = tr.flags(ctx.key, ctx.generation);
    const bool hold =
        in.offer.flags == 1 && in.offer.total > kHoldAbove && !(flags && flags->fetch_requested);
    if (auto no_room = tr.check_room(ctx.key, ctx.generation, in.offer.total, held,
                                     staged->destination, !hold)) {
      const std::string detail = no_room_detail(*no_room);
      kr_rt::log::warn(kLogTarget,
                       fmt::format("files from {} do not fit here: {}", ctx.name, detail));
      // What an earlier attempt brought stays for a later one.
      if (staged->resume.empty()) co_await discard_stage();
      update(TransferState::failed, fmt::format("no room for them: {}", detail));
      co_await refuse_with(RefuseReason::NoRoom, detail);
      co_return;
    }
    in.frames.watch(wake);
    in.control.watch(wake);
    send::notify_on_close(co_await asio::this_coro::executor, ctx.connection, wake);
    if (hold && !co_await held_phase()) co_return;

    const FilesFrame accept = FilesFrame::Accept{accept_entries(staged->resume)};
    if (!(co_await wire::write_frame(in.send, accept)).ok()) {
      update(TransferState::waiting, interrupted_detail(ctx.name));
      co_return;
    }
    ctx.progress->store(held);
    update(TransferState::moving, std::nullopt);
    const std::uint64_t n = files();
    kr_rt::log::info(kLogTarget,
                     fmt::format("{} ({}) {} from {}", send::files_count_text(n),
                                 size_text(in.offer.total), n == 1 ? "comes" : "come", ctx.name));
    co_await transfer(peer_folder);
  }

  // Until someone fetches the offer: true to accept it, false when it ended here.
  asio::awaitable<bool> held_phase() {
    update(TransferState::held, fmt::format("{} on {}'s clipboard: fetch them to paste them here",
                                            size_text(in.offer.total), ctx.name));
    const auto deadline = Clock::now() + times.hold;
    for (;;) {
      if (const auto reason = ctx.connection.close_reason()) {
        // Only the sender's cancel takes them back; any other end leaves them for its retry.
        if (reason->kind == quic::CloseReason::Kind::PeerApplication &&
            reason->code == kCancelled) {
          co_await discard_stage();
          update(TransferState::cancelled, fmt::format("{} took them back", ctx.name));
        } else {
          update(TransferState::waiting, interrupted_detail(ctx.name));
        }
        co_return false;
      }
      auto c = in.control.try_recv();
      if (!c.ok() && c.error() == kr_rt::RecvError::closed) {
        ctx.connection.close(kReplaced);
        co_return false;
      }
      const bool timed_out = Clock::now() >= deadline;
      if ((c.ok() && *c == TransferControl::Cancel) || (!c.ok() && timed_out)) {
        co_await discard_stage();
        update(TransferState::cancelled, std::nullopt);
        const std::string detail = "nobody fetched them there";
        co_await refuse_with(RefuseReason::Declined, detail);
        co_return false;
      }
      if (c.ok() && *c == TransferControl::Fetch) {
        if (auto no_room = tr.check_room(ctx.key, ctx.generation, in.offer.total, held_bytes(),
                                         staged->destination, true)) {
          const std::string detail = no_room_detail(*no_room);
          co_await discard_stage();
          update(TransferState::failed, fmt::format("no room for them: {}", detail));
          co_await refuse_with(RefuseReason::NoRoom, detail);
          co_return false;
        }
        co_return true;
      }
      if (c.ok()) continue;  // pause and resume change nothing here
      (void)co_await wake->async_wait_until(deadline);
    }
  }

  std::uint64_t held_bytes() const {
    std::uint64_t held = 0;
    for (const auto& e : staged->resume) held += e.bytes;
    return held;
  }

  // The connection ended while the files came.
  asio::awaitable<void> connection_ended(const quic::CloseReason& reason) {
    const auto why = send::close_reason(reason);
    const auto* code = std::get_if<std::uint64_t>(&why);
    if (code && *code == kCancelled) {
      co_await discard_stage();
      update(TransferState::cancelled, fmt::format("cancelled on {}", ctx.name));
    } else if (code && *code == kGaveUp) {
      const std::string text = fmt::format("{} could not send them", ctx.name);
      co_await fail(text);
    } else if (code && *code == kReplaced) {
      // A newer connection has the entry.
    } else {
      update(TransferState::waiting, interrupted_detail(ctx.name));
    }
  }

  asio::awaitable<void> transfer(const kr_files::stage::ReceiveFolder& peer_folder) {
    const auto ex = co_await asio::this_coro::executor;
    auto pause = std::make_shared<send::PauseState>(false);
    bool paused_here = false;
    bool paused_there = false;
    bool frames_open = true;
    // The streams stop being read only while paused here. Paused there, the sender writes
    // nothing new, and what it had already handed to the connection is taken in: left unread,
    // it would hold the connection's whole receive window, and the sender's resume frame could
    // never arrive.
    auto set_pause = [&] {
      pause->set(paused_here);
      tr.set_pause_flags(ctx.key, ctx.generation, paused_here, paused_there);
    };

    using Outcome = kr_core::Status<ReceiveFailure>;
    auto [otx, orx] = kr_rt::make_queue<Outcome>(1);
    orx.watch(wake);
    auto abort = std::make_shared<asio::cancellation_signal>();
    StreamsInputs streams{ctx.connection, offer,  staged->resume, pause,
                          ctx.progress,   staged, ctx.stage_lock, origin_mark(ctx.key.seat),
                          ctx.transfers};
    asio::co_spawn(
        ex,
        [](StreamsInputs s, kr_rt::Sender<Outcome> out) -> asio::awaitable<void> {
          auto r = co_await receive_streams(std::move(s));
          (void)out.try_send(std::move(r));
        }(std::move(streams), otx),
        asio::bind_cancellation_slot(abort->slot(), [abort, otx](std::exception_ptr e) mutable {
          if (e) {
            (void)otx.try_send(
                kr_core::Err(ReceiveFailure{ReceiveFailure::Kind::Connection, "stopped"}));
          }
        }));
    auto stop_streams = [&] {
      pause->close();
      abort->emit(asio::cancellation_type::terminal);
    };

    unsigned first = 0;
    for (;;) {
      first = (first + 1) % 4;
      for (unsigned k = 0; k < 4; ++k) {
        switch ((first + k) % 4) {
          case 0: {  // the streams receiver
            auto r = orx.try_recv();
            if (!r.ok()) break;
            if (r->ok()) {
              co_await place(peer_folder);
              co_return;
            }
            const ReceiveFailure& f = r->error();
            if (f.kind == ReceiveFailure::Kind::Connection) {
              if (const auto reason = ctx.connection.close_reason()) {
                co_await connection_ended(*reason);
                co_return;
              }
              kr_rt::log::info(kLogTarget, fmt::format("the files from {} were interrupted ({})",
                                                       ctx.name, f.text));
              update(TransferState::waiting, interrupted_detail(ctx.name));
              co_return;
            }
            co_await fail_with_frame(f.text);
            co_return;
          }
          case 1: {  // the sender's frames
            if (!frames_open) break;
            auto r = in.frames.try_recv();
            if (!r.ok()) {
              if (r.error() == kr_rt::RecvError::closed) frames_open = false;
              break;
            }
            const FilesFrame* f = r->ok() ? &**r : nullptr;
            if (auto* p = f ? f->as<FilesFrame::Pause>() : nullptr) {
              paused_there = p->value != 0;
              set_pause();
              break;
            }
            stop_streams();
            if (auto* failed = f ? f->as<FilesFrame::Failed>() : nullptr) {
              const std::string text = fmt::format("{}: {}", ctx.name, failed->detail);
              co_await fail(text);
              co_return;
            }
            const FilesFrame out_of_turn = FilesFrame::Failed{"something came out of turn"};
            (void)co_await wire::write_frame(in.send, out_of_turn);
            ctx.connection.close(kBroken);
            const std::string text = fmt::format("{} said something out of turn", ctx.name);
            co_await fail(text);
            co_return;
          }
          case 2: {  // the local verbs
            auto c = in.control.try_recv();
            if (!c.ok()) {
              if (c.error() == kr_rt::RecvError::closed) {
                stop_streams();
                ctx.connection.close(kReplaced);
                co_return;
              }
              break;
            }
            if (*c == TransferControl::Resume || *c == TransferControl::Pause) {
              paused_here = *c == TransferControl::Pause;
              const FilesFrame frame = FilesFrame::Pause{static_cast<std::uint8_t>(paused_here)};
              (void)co_await wire::write_frame(in.send, frame);
              set_pause();
            } else if (*c == TransferControl::Cancel) {
              stop_streams();
              ctx.connection.close(kCancelled);
              co_await discard_stage();
              update(TransferState::cancelled, std::nullopt);
              kr_rt::log::info(kLogTarget,
                               fmt::format("the files from {} were cancelled here", ctx.name));
              co_return;
            }
            break;
          }
          case 3: {  // the connection's end
            const auto reason = ctx.connection.close_reason();
            if (!reason) break;
            stop_streams();
            co_await connection_ended(*reason);
            co_return;
          }
        }
      }
      (void)co_await wake->async_wait();
    }
  }

  // Every file is here and checked: into place, then the sender hears it is done.
  asio::awaitable<void> place(const kr_files::stage::ReceiveFolder& peer_folder) {
    auto place_job = [plan = &in.plan, staged = staged, offer = offer, lock = ctx.stage_lock] {
      auto r = kr_files::stage::place_tree(*plan, *staged, *offer, *lock);
      if (r.ok()) {
        // The renames that placed them reach the disk before done is said.
        std::lock_guard hold(*lock);
        for (const auto& p : *r) sync_tree(p);
        if (auto ec = kr_sys::files::sync_folder(staged->destination)) {
          kr_rt::log::warn(kLogTarget, fmt::format("{} cannot be flushed: {}",
                                                   staged->destination.string(), ec.message()));
        }
      }
      return r;
    };
    auto placed = co_await on_pool<kr_core::Result<std::vector<fs::path>, std::string>>(
        tr, std::move(place_job));
    if (!placed || !placed->ok()) {
      const std::string text = fmt::format("the files could not be placed: {}",
                                           placed ? placed->error() : std::string("it stopped"));
      const FilesFrame frame = FilesFrame::Failed{text};
      (void)co_await wire::write_frame(in.send, frame);
      (void)in.send.finish();
      ctx.connection.close(kGaveUp);
      co_await fail(text);
      co_return;
    }
    const std::vector<fs::path>& paths = **placed;
    const FilesFrame done = FilesFrame::Done{};
    (void)co_await wire::write_frame(in.send, done);
    (void)in.send.finish();
    ctx.progress->store(in.offer.total);
    const fs::path shown = paths.size() == 1 ? paths.front() : staged->destination;
    const std::uint64_t n = files();
    kr_rt::log::info(kLogTarget, fmt::format("{} ({}) from {} {} in {}", send::files_count_text(n),
                                             size_text(in.offer.total), ctx.name,
                                             n == 1 ? "is" : "are", shown.string()));
    tr.set_done(ctx.key, ctx.generation, shown);
    if (in.offer.flags == 1) {
      auto tidy = [folder = peer_folder.inside(std::string(kClipboardFolder)),
                   keep = in.offer.id.to_hex(), lock = ctx.stage_lock] {
        std::lock_guard hold(*lock);
        kr_files::stage::tidy_clipboard(folder, keep);
        return true;
      };
      (void)co_await on_pool<bool>(tr, std::move(tidy));
      tr.hand_clipboard_files(paths, ctx.key.seat);
    }
    co_await wait_closed(ctx.connection, times.let_close);
    ctx.connection.close(kFinished);
  }
};

}  // namespace

asio::awaitable<void> receive_offer(OfferInputs in) {
  Transfers& tr = *in.ctx.transfers;
  const auto from = peer_folder(tr.downloads(), in.ctx.name);
  const auto destination =
      in.offer.flags == 1 ? from.inside(std::string(kClipboardFolder)).inside(in.offer.id.to_hex())
                          : from;
  OfferTask task{in,
                 in.ctx,
                 tr,
                 tr.receive_times(),
                 std::make_shared<const kr_files::stage::Offer>(stage_offer(in.offer)),
                 std::make_shared<kr_rt::Signal>(),
                 nullptr};
  co_await task.run(from, destination);
}

}  // namespace korvaned::files::recv
