#include "render/transfers.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <iostream>

#include "ask.hpp"
#include "render/clean.hpp"
#include "render/numbers.hpp"

namespace korvane::render {
namespace {

constexpr std::size_t kShortId = 8;
constexpr std::string_view kDetailIndent = "          ";

std::string short_id(const std::string& id) {
  return clean(id.substr(0, kShortId));
}

std::string state_text(const kr_api::TransferView& t) {
  const std::string progress = size_text(t.done) + " of " + size_text(t.total);
  switch (t.state) {
    case kr_api::TransferState::waiting:
      return "waiting";
    case kr_api::TransferState::asking:
      return "offered";
    case kr_api::TransferState::held:
      return "waits: `korvane files resume " + short_id(t.id) + "` fetches it";
    case kr_api::TransferState::moving:
      if (t.rate == 0) return progress;
      return progress + ", " + size_text(t.rate) + "/s";
    case kr_api::TransferState::paused:
      if (t.paused_here) return progress + ", paused here";
      return progress + ", paused on " + clean(t.peer);
    case kr_api::TransferState::done:
      if (!t.placed) return "done";
      return "done, in " + clean(*t.placed);
    case kr_api::TransferState::failed:
      return "failed";
    case kr_api::TransferState::cancelled:
      return "cancelled";
  }
  return {};
}

// Asks for the transfers: the list, or why not.
std::variant<std::vector<kr_api::TransferView>, Failure> ask_transfers() {
  auto files = ask_for<kr_api::Response::Files>(kr_api::Request::Files{}, "for the transfers");
  if (auto* failure = std::get_if<Failure>(&files)) return std::move(*failure);
  return std::move(std::get<kr_api::Response::Files>(files).transfers);
}

}  // namespace

std::string transfer_list(const std::vector<kr_api::TransferView>& transfers) {
  if (transfers.empty()) {
    return "No files are going or coming. `korvane files send <computer> <paths>` sends some.\n";
  }
  std::string out;
  for (const auto& t : transfers) {
    const std::string way = (t.outgoing ? "to " : "from ") + clean(t.peer);
    const std::string name =
        t.more == 0 ? clean(t.name) : fmt::format("{} and {} more", clean(t.name), t.more);
    const std::string count = t.files == 1 ? "1 file" : fmt::format("{} files", t.files);
    out +=
        fmt::format("{}  {}: {} ({}, {}{}): {}\n", short_id(t.id), way, name, count,
                    size_text(t.total), t.clipboard ? ", from the clipboard" : "", state_text(t));
    if (t.detail) out += std::string(kDetailIndent) + clean(*t.detail) + "\n";
  }
  return out;
}

std::variant<std::string, Failure> find_transfer(
    std::string_view prefix, const std::vector<kr_api::TransferView>& transfers) {
  std::string wanted(trim(prefix));
  for (char& c : wanted) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const kr_api::TransferView* found = nullptr;
  std::size_t matches = 0;
  if (!wanted.empty()) {
    for (const auto& t : transfers) {
      if (t.id.size() >= wanted.size() && t.id.compare(0, wanted.size(), wanted) == 0) {
        found = &t;
        ++matches;
      }
    }
  }
  if (matches == 0) {
    return Failure{
        Exit{Exit::Kind::Refused, "no transfer has that id: `korvane files` lists them"}};
  }
  if (matches > 1) {
    return Failure{
        Exit{Exit::Kind::Refused, "more than one transfer starts so: give more of its id"}};
  }
  return found->id;
}

Outcome files() {
  auto transfers = ask_transfers();
  if (auto* failure = std::get_if<Failure>(&transfers)) return std::move(*failure);
  std::cout << transfer_list(std::get<std::vector<kr_api::TransferView>>(transfers)) << std::flush;
  return std::nullopt;
}

Outcome transfer_by_prefix(std::string_view prefix, TransferAction action) {
  auto transfers = ask_transfers();
  if (auto* failure = std::get_if<Failure>(&transfers)) return std::move(*failure);
  auto id = find_transfer(prefix, std::get<std::vector<kr_api::TransferView>>(transfers));
  if (auto* failure = std::get_if<Failure>(&id)) return std::move(*failure);
  std::string whole = std::get<std::string>(std::move(id));
  switch (action) {
    case TransferAction::Pause:
      return ask_done(kr_api::Request::FilesPause{std::move(whole)}, "for a transfer");
    case TransferAction::Resume:
      return ask_done(kr_api::Request::FilesResume{std::move(whole)}, "for a transfer");
    case TransferAction::Cancel:
      break;
  }
  return ask_done(kr_api::Request::FilesCancel{std::move(whole)}, "for a transfer");
}

}  // namespace korvane::render
