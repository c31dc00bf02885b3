#pragma once
// Offering files: a files-send request turned into an offer plan, a listed outgoing transfer and
// its send task; and files copied to the clipboard offered to the computer they follow to.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ports/files.hpp"
#include "files/transfers.hpp"
#include "kr_api/response.hpp"
#include "kr_core/id.hpp"
#include "kr_core/platform.hpp"
#include "kr_files/plan.hpp"
#include "kr_rt/oneshot.hpp"

namespace korvaned::files {

// The answer to a planner's refusal: its text and the notice that names it.
kr_api::Response plan_refused(const kr_files::plan::PlanError& error);

// Lists the plan as an outgoing transfer to `seat`, spawns its send task on `ex` and returns
// what goes where, with the left-out sentence when links or special files were left out.
std::string start_offer(const asio::any_io_executor& ex,
                        const std::shared_ptr<Transfers>& transfers,
                        const kr_core::id::SeatId& seat, std::string_view peer,
                        kr_files::plan::OfferPlan plan);

// The task of one files-send request: plans the paths off the loop, starts the offer and
// answers `reply`; a refusal answers failed with its notice.
asio::awaitable<void> offer_files(std::shared_ptr<Transfers> transfers, engine::FilesReceiver to,
                                  std::vector<std::string> paths,
                                  kr_rt::OnceSender<kr_api::Response> reply);

// Files copied here for the computer `seat`: cancels its clipboard offers still under way and
// spawns the task that offers these. An unknown seat drops the paths. Never fails.
void offer_clipboard(const asio::any_io_executor& ex, const std::shared_ptr<Transfers>& transfers,
                     const kr_core::id::SeatId& seat, std::vector<std::string> paths);

// Plans the clipboard's paths and starts their offer; a refusal is one INFO line.
asio::awaitable<void> offer_clipboard_task(std::vector<std::string> paths, std::string name,
                                           std::shared_ptr<Transfers> transfers,
                                           kr_core::id::SeatId seat, kr_core::Platform platform);

}  // namespace korvaned::files
