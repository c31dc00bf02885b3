// Offering files: planning the picked paths off the loop, listing the offer and starting its send
// task, and the clipboard's files, which replace the older clipboard offers to the same computer.

#include "files/offer.hpp"

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "files/send.hpp"
#include "kr_core/msg/text.hpp"
#include "kr_core/size_text.hpp"
#include "kr_rt/log.hpp"
#include "kr_rt/queue.hpp"
#include "kr_store/roster_writer.hpp"

namespace korvaned::files {

namespace {

constexpr std::string_view kTarget = "korvaned::files";
constexpr std::uint64_t kMaxItems = 100'000;

using kr_api::Response;
using kr_api::Said;
using kr_files::plan::OfferPlan;
using kr_files::plan::OfferPlanResult;
using kr_files::plan::PlanError;

asio::awaitable<OfferPlanResult> plan_task(std::vector<std::filesystem::path> picked,
                                           bool windows_names, std::uint8_t clipboard) {
  co_return kr_files::plan::plan(picked, windows_names, clipboard);
}

// Runs the planner on the blocking pool (the task's own executor when there is none); none when
// the work itself broke.
asio::awaitable<std::optional<OfferPlanResult>> plan_off_loop(
    const std::shared_ptr<Transfers>& transfers, std::vector<std::string> paths, bool windows_names,
    std::uint8_t clipboard) {
  asio::any_io_executor ex =
      transfers->blocking() ? *transfers->blocking() : co_await asio::this_coro::executor;
  std::vector<std::filesystem::path> picked(paths.begin(), paths.end());
  try {
    co_return co_await asio::co_spawn(ex, plan_task(std::move(picked), windows_names, clipboard),
                                      asio::use_awaitable);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

// The name a transfer shows: cut to 200 bytes, control and format characters as spaces.
std::string shown_name(std::string_view name) {
  auto checked = kr_core::msg::check_text(std::string(kr_core::msg::cut_text(name, 200)), "name");
  return checked ? std::move(checked).value() : std::string();
}

}  // namespace

Response plan_refused(const PlanError& error) {
  using Kind = PlanError::Kind;
  Said said = Said::make("files_nothing");
  switch (error.kind) {
    case Kind::nothing:
      break;
    case Kind::unreadable:
      said = Said::make("files_unreadable").with("path", error.path).with("why", error.error);
      break;
    case Kind::not_unicode:
      said = Said::make("files_not_unicode").with("path", error.path);
      break;
    case Kind::bad_names: {
      std::string names;
      for (const auto& bad : error.bad) {
        if (!names.empty()) names += ", ";
        names += bad.path;
      }
      said = Said::make("files_bad_names").with("names", names);
      break;
    }
    case Kind::too_many:
      said = Said::make("files_too_many").with_u64("max", kMaxItems);
      break;
    case Kind::names_too_big:
      said = Said::make("files_names_too_big");
      break;
  }
  return Response::failed(error.text(), std::move(said));
}

std::string start_offer(const asio::any_io_executor& ex,
                        const std::shared_ptr<Transfers>& transfers,
                        const kr_core::id::SeatId& seat, std::string_view peer, OfferPlan plan) {
  std::uint64_t files = 0;
  std::optional<std::string> first;
  std::uint64_t others = 0;
  for (const auto& item : plan.items) {
    if (item.kind == kr_files::plan::ItemKind::file) ++files;
    if (item.path.find('/') != std::string::npos) continue;
    if (!first) {
      first = item.path;
    } else {
      ++others;
    }
  }
  const auto more = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(others, std::numeric_limits<std::uint32_t>::max()));
  std::string name = first ? shown_name(*first) : std::string();

  auto [control_tx, control_rx] = kr_rt::make_unbounded_queue<TransferControl>();

  const std::string count = files == 1 ? std::string("1 file") : fmt::format("{} files", files);
  const std::string_view verb = files == 1 ? "goes" : "go";
  const std::optional<std::uint8_t> takes = transfers->peer_files(seat);
  const std::string phrase = takes == std::uint8_t{1}
                                 ? fmt::format("{} to {}", verb, peer)
                                 : fmt::format("{} to {} when it is online", verb, peer);
  const std::string message =
      fmt::format("{} ({}) {}", count, kr_core::size_text(plan.total), phrase);

  const TransferKey key{true, plan.id, seat};
  transfers->add(NewTransfer{key, std::move(name), more, files, plan.total, plan.clipboard != 0,
                             TransferState::waiting, std::move(control_tx)});
  kr_rt::log::info(kTarget, message);

  const std::uint64_t left_out = plan.left_out;
  auto shared_plan = std::make_shared<const OfferPlan>(std::move(plan));
  asio::co_spawn(ex, send::run_offer(transfers, std::move(shared_plan), std::move(control_rx), key),
                 asio::detached);
  if (left_out == 0) return message;
  return fmt::format("{}; {} {} were left out", message, left_out, kr_files::plan::kLeftOutWords);
}

asio::awaitable<void> offer_files(std::shared_ptr<Transfers> transfers, engine::FilesReceiver to,
                                  std::vector<std::string> paths,
                                  kr_rt::OnceSender<kr_api::Response> reply) {
  const bool windows = to.platform == kr_core::Platform::Windows;
  std::optional<OfferPlanResult> planned =
      co_await plan_off_loop(transfers, std::move(paths), windows, 0);
  if (!planned) {
    (void)reply.send(
        Response::failed("the files could not be read", Said::make("files_unreadable_all")));
    co_return;
  }
  if (const auto* refused = std::get_if<PlanError>(&*planned)) {
    (void)reply.send(plan_refused(*refused));
    co_return;
  }
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  // A reply channel closed meanwhile drops the answer; the transfer stays.
  (void)reply.send(Response::Done{
      start_offer(ex, transfers, to.seat, to.name, std::get<OfferPlan>(std::move(*planned)))});
}

void offer_clipboard(const asio::any_io_executor& ex, const std::shared_ptr<Transfers>& transfers,
                     const kr_core::id::SeatId& seat, std::vector<std::string> paths) {
  std::string name;
  kr_core::Platform platform = kr_core::Platform::Other;
  {
    const auto& roster = transfers->roster();
    std::shared_lock lock(roster->lock);
    const auto& peers = roster->roster.peers;
    const auto peer = std::find_if(peers.begin(), peers.end(),
                                   [&](const kr_store::PeerRecord& p) { return p.id == seat; });
    if (peer == peers.end()) return;
    name = std::string(peer->name.view());
    platform = peer->platform;
  }
  // The older offers end cancelled through their own tasks before the new one is planned.
  transfers->cancel_clipboard(seat);
  asio::co_spawn(ex,
                 offer_clipboard_task(std::move(paths), std::move(name), transfers, seat, platform),
                 asio::detached);
}

asio::awaitable<void> offer_clipboard_task(std::vector<std::string> paths, std::string name,
                                           std::shared_ptr<Transfers> transfers,
                                           kr_core::id::SeatId seat, kr_core::Platform platform) {
  std::optional<OfferPlanResult> planned = co_await plan_off_loop(
      transfers, std::move(paths), platform == kr_core::Platform::Windows, 1);
  if (!planned) co_return;
  if (const auto* refused = std::get_if<PlanError>(&*planned)) {
    kr_rt::log::info(kTarget, "the files on the clipboard stay here: " + refused->text());
    co_return;
  }
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  (void)start_offer(ex, transfers, seat, name, std::get<OfferPlan>(std::move(*planned)));
}

}  // namespace korvaned::files
