// The front door of receiving: files connections from the link, each one's offer read and
// judged (who sent it, whether its names can be taken here, how many of that computer's
// transfers there are), and the offer recorded in the list or refused.

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <limits>
#include <shared_mutex>

#include "engine/requests/seat_words.hpp"
#include "files/recv.hpp"
#include "kr_rt/log.hpp"

namespace korvaned::files::recv {

namespace {

namespace quic = kr_link::quic;
using Clock = std::chrono::steady_clock;
using wire::FilesFrame;
using wire::RefuseReason;

// The seat's grants, none when it is not paired here.
std::optional<kr_store::Grants> grants_of(const Transfers& transfers,
                                          const kr_core::id::SeatId& seat) {
  const auto& roster = transfers.roster();
  std::shared_lock lock(roster->lock);
  for (const auto& p : roster->roster.peers) {
    if (p.id == seat) return p.grants;
  }
  return std::nullopt;
}

// The first entry of the frame queue within `limit`; none when it closes or the time runs out.
asio::awaitable<std::optional<wire::FrameRead>> first_frame(kr_rt::Receiver<wire::FrameRead>& rx,
                                                            Clock::duration limit) {
  auto wake = std::make_shared<kr_rt::Signal>();
  rx.watch(wake);
  const auto deadline = Clock::now() + limit;
  for (;;) {
    auto r = rx.try_recv();
    if (r.ok()) co_return std::move(*r);
    if (r.error() == kr_rt::RecvError::closed) co_return std::nullopt;
    if (!co_await wake->async_wait_until(deadline)) co_return std::nullopt;
  }
}

// Answers an offer that was received in full before: every file is here, and it is done.
asio::awaitable<void> answer_done(quic::Connection conn, quic::SendStream& send,
                                  const FilesFrame::Offer& offer,
                                  ReceiveTimes::Duration let_close) {
  const FilesFrame accept = FilesFrame::Accept{all_present(offer.items)};
  (void)co_await wire::write_frame(send, accept);
  const FilesFrame done = FilesFrame::Done{};
  (void)co_await wire::write_frame(send, done);
  (void)send.finish();
  co_await wait_closed(conn, let_close);
}

}  // namespace

kr_files::stage::Offer stage_offer(const FilesFrame::Offer& offer) {
  kr_files::stage::Offer out;
  out.id = offer.id;
  out.flags = offer.flags;
  out.total = offer.total;
  out.items.reserve(offer.items.size());
  for (const auto& item : offer.items) {
    out.items.push_back(
        {item.path, item.size, item.mtime,
         item.kind == 0 ? kr_files::plan::ItemKind::file : kr_files::plan::ItemKind::folder});
  }
  return out;
}

OfferLabel offer_label(const kr_files::plan::ReceivePlan& plan) {
  OfferLabel label;
  if (plan.top_names.empty()) return label;
  label.name = engine::requests::cut_name(plan.top_names.front());
  label.more = static_cast<std::uint32_t>(
      std::min<std::size_t>(plan.top_names.size() - 1, std::numeric_limits<std::uint32_t>::max()));
  return label;
}

std::vector<wire::AcceptEntry> all_present(const std::vector<wire::OfferItem>& items) {
  std::vector<wire::AcceptEntry> out;
  for (std::size_t i = 0; i < items.size() && i <= std::numeric_limits<std::uint32_t>::max(); ++i) {
    if (items[i].kind == 0) out.push_back({static_cast<std::uint32_t>(i), items[i].size});
  }
  return out;
}

std::vector<wire::AcceptEntry> accept_entries(
    const std::vector<kr_files::stage::ResumeEntry>& held) {
  std::vector<wire::AcceptEntry> out;
  out.reserve(held.size());
  for (const auto& e : held) out.push_back({e.index, e.bytes});
  return out;
}

std::string peer_folder_name(std::string_view display_name) {
  auto checked = kr_files::plan::check_name(display_name, true);
  if (auto* name = std::get_if<std::string>(&checked)) return *name;
  return std::string(display_name) + "_";
}

kr_files::stage::ReceiveFolder peer_folder(const std::filesystem::path& downloads,
                                           std::string_view display_name) {
  return kr_files::stage::ReceiveFolder{
      downloads, {std::string(kReceiveFolder), peer_folder_name(display_name)}, kCheckedFolders};
}

asio::awaitable<void> wait_closed(quic::Connection conn, ReceiveTimes::Duration limit) {
  using namespace asio::experimental::awaitable_operators;
  if (conn.close_reason()) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto race = conn.closed() || timer.async_wait(asio::use_awaitable);
  (void)co_await std::move(race);
}

asio::awaitable<void> refuse(quic::Connection conn, quic::SendStream& send, RefuseReason reason,
                             std::string detail, ReceiveTimes::Duration let_close) {
  const FilesFrame frame = FilesFrame::Refuse{reason, std::move(detail)};
  (void)co_await wire::write_frame(send, frame);
  (void)send.finish();
  co_await wait_closed(conn, let_close);
  conn.close(kFinished);
}

asio::awaitable<void> take_connections(kr_rt::Receiver<kr_link::net::FileConnection> queue,
                                       std::shared_ptr<Transfers> transfers) {
  const auto ex = co_await asio::this_coro::executor;
  while (auto incoming = co_await queue.async_recv()) {
    // Each offer's tasks take turns on a strand of their own, so one may stop another.
    asio::co_spawn(asio::make_strand(ex), take_offer(std::move(*incoming), transfers),
                   asio::detached);
  }
}

asio::awaitable<void> take_offer(kr_link::net::FileConnection incoming,
                                 std::shared_ptr<Transfers> transfers) {
  using namespace asio::experimental::awaitable_operators;
  quic::Connection conn = incoming.connection;
  const kr_core::id::SeatId seat = incoming.from;
  const ReceiveTimes times = transfers->receive_times();
  const auto ex = co_await asio::this_coro::executor;
  // Whatever happens below, the connection is let go closed.
  struct CloseAtEnd {
    quic::Connection conn;
    ~CloseAtEnd() { conn.close(kFinished); }
  } close_at_end{conn};

  asio::steady_timer timer(ex, times.first_stream);
  auto race = conn.accept_bi() || timer.async_wait(asio::use_awaitable);
  auto bi_or_time = co_await std::move(race);
  if (bi_or_time.index() != 0 || !std::get<0>(bi_or_time)) {
    conn.close(kBroken);
    co_return;
  }
  quic::Connection::BiStream bi = std::move(*std::get<0>(bi_or_time));
  auto [tx, rx] = kr_rt::make_queue<wire::FrameRead>(wire::kFrameQueue);
  asio::co_spawn(ex, wire::read_frames(std::move(bi.recv), std::move(tx), conn), asio::detached);
  auto first = co_await first_frame(rx, times.first_frame);
  const FilesFrame::Offer* offer =
      first && first->ok() ? (*first)->as<FilesFrame::Offer>() : nullptr;
  if (!offer) {
    conn.close(kBroken);
    co_return;
  }

  const std::string name = transfers->peer_name(seat);
  const auto grants = grants_of(*transfers, seat);
  if (!grants || !grants->files) {
    kr_rt::log::info(kLogTarget, fmt::format("{} offered files, which this computer does not take "
                                             "from it (files are off for {} here)",
                                             name, name));
    const std::string detail = "files from this computer are off there";
    co_await refuse(conn, bi.send, RefuseReason::FilesOff, detail, times.let_close);
    co_return;
  }
  if (offer->flags == 1 && (!grants->clipboard || !transfers->clipboard_on())) {
    const std::string detail = "the shared clipboard is off there";
    co_await refuse(conn, bi.send, RefuseReason::Declined, detail, times.let_close);
    co_return;
  }
  const TransferKey key{false, offer->id, seat};
  // An offer that the limits refuse anyway is not planned: planning a large one takes a while.
  if (auto refused = transfers->incoming_refusal(key)) {
    co_await refuse(conn, bi.send, RefuseReason::Declined, std::move(*refused), times.let_close);
    co_return;
  }
  // Planning up to 100,000 names is blocking work, kept off the tasks' threads.
  auto plan_job = [stage = stage_offer(*offer)] {
    return kr_files::plan::plan_offer(stage.items, stage.total);
  };
  auto planning =
      co_await on_pool<kr_files::plan::ReceivePlanResult>(*transfers, std::move(plan_job));
  if (!planning) {
    conn.close(kBroken);
    co_return;
  }
  auto& planned = *planning;
  if (auto* problem = std::get_if<kr_files::plan::OfferProblem>(&planned)) {
    kr_rt::log::warn(kLogTarget, fmt::format("{} offered files this computer does not take: {}",
                                             name, problem->text()));
    const std::string detail = problem->text();
    co_await refuse(conn, bi.send, RefuseReason::NotTaken, detail, times.let_close);
    co_return;
  }
  auto& plan = std::get<kr_files::plan::ReceivePlan>(planned);
  const OfferLabel label = offer_label(plan);
  NewTransfer in;
  in.key = key;
  in.name = label.name;
  in.more = label.more;
  in.files = static_cast<std::uint64_t>(
      std::count_if(offer->items.begin(), offer->items.end(),
                    [](const wire::OfferItem& i) { return i.kind == 0; }));
  in.total = offer->total;
  in.clipboard = offer->flags == 1;
  AddIncoming added = transfers->add_incoming(in);
  if (auto* refused = std::get_if<AddIncoming::Refused>(&added.value)) {
    co_await refuse(conn, bi.send, RefuseReason::Declined, refused->text, times.let_close);
    co_return;
  }
  if (std::holds_alternative<AddIncoming::AlreadyDone>(added.value)) {
    co_await answer_done(conn, bi.send, *offer, times.let_close);
    co_return;
  }
  auto& fresh = std::get<AddIncoming::Added>(added.value);
  OfferInputs inputs{ReceiveContext{name, transfers, conn, fresh.listed.progress,
                                    fresh.listed.stage_lock, fresh.listed.generation, in.key},
                     *offer,
                     std::move(plan),
                     std::move(bi.send),
                     std::move(rx),
                     std::move(fresh.control)};
  co_await receive_offer(std::move(inputs));
}

}  // namespace korvaned::files::recv
