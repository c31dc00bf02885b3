// The file transfer as a part of the engine: the files requests, the transfers in the status
// report, and the flags the transfer holds back by.

#include "engine/files/files_part.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "engine/requests/seat_words.hpp"
#include "kr_api/request_item.hpp"
#include "kr_api/status.hpp"
#include "kr_store/roster_writer.hpp"
#include "kr_store/settings/settings.hpp"

namespace korvaned::engine::files {

namespace {

using kr_api::Response;
using kr_api::Said;

// Whether `path` names a file from the root of this system's file tree: it begins with "/"
// and holds no NUL, at which the system would end the name and open another file.
bool full_path(std::string_view path) {
  return !path.empty() && path.front() == '/' && path.find('\0') == std::string_view::npos;
}

// The transfer a pause, resume or cancel names, with its verb; none for any other request.
std::optional<std::pair<std::string, TransferVerb>> verb_of(const kr_api::Request::Variant& value) {
  using R = kr_api::Request;
  if (const auto* p = std::get_if<R::FilesPause>(&value)) return {{p->id, TransferVerb::Pause}};
  if (const auto* r = std::get_if<R::FilesResume>(&value)) return {{r->id, TransferVerb::Resume}};
  if (const auto* c = std::get_if<R::FilesCancel>(&value)) return {{c->id, TransferVerb::Cancel}};
  return std::nullopt;
}

}  // namespace

FilesPart::FilesPart(Seats& seats, const GateView& gate_view, SettingsStore& settings,
                     std::shared_ptr<FilesService> service)
    : seats_(seats), gate_view_(gate_view), settings_(settings), service_(std::move(service)) {}

Response FilesPart::no_link() {
  return Response::failed("files go only between computers on the network link",
                          Said::make("files_no_link"));
}

void FilesPart::step(std::uint64_t /*now*/) {
  // The transfer holds back while input or sound is under way, and follows the clipboard
  // setting.
  if (service_)
    service_->set_flags(gate_view_.input_or_sound_busy(), settings_.settings().clipboard.follow);
}

bool FilesPart::answer(kr_api::RequestItem& item) {
  using R = kr_api::Request;
  const auto& value = item.request.value;
  const auto* send = std::get_if<R::FilesSend>(&value);
  const std::optional<std::pair<std::string, TransferVerb>> verb = verb_of(value);
  const bool list = std::holds_alternative<R::Files>(value);
  if (!send && !verb && !list) return false;

  if (!service_) {
    (void)item.reply.send(no_link());
    return true;
  }
  if (list) {
    (void)item.reply.send(Response::Files{service_->views()});
    return true;
  }
  if (verb) {
    (void)item.reply.send(service_->apply_verb(verb->first, verb->second));
    return true;
  }
  FilesPart::send(*send, std::move(item.reply));
  return true;
}

void FilesPart::fill_status(kr_api::Status& out) {
  // Listing the transfers drops those that ended long ago.
  if (service_) out.transfers = service_->views();
}

void FilesPart::send(const kr_api::Request::FilesSend& send,
                     kr_rt::OnceSender<kr_api::Response> reply) {
  std::optional<FilesReceiver> to;
  {
    kr_store::SharedRoster& roster = seats_.roster();
    std::shared_lock lock(roster.lock);
    if (const kr_store::PeerRecord* p = roster.roster.find_by_name(send.to)) {
      to = FilesReceiver{p->id, p->platform, std::string(p->name.view())};
    }
  }
  if (!to) {
    const std::string cut = requests::cut_name(send.to);
    (void)reply.send(
        Response::failed(fmt::format("no computer named {} is paired with this one", cut),
                         Said::make("peer_unknown").with("seat", cut)));
    return;
  }
  auto bad = std::find_if(send.paths.begin(), send.paths.end(),
                          [](const std::string& p) { return !full_path(p); });
  if (bad != send.paths.end()) {
    (void)reply.send(Response::failed(fmt::format("{} is not a full path", *bad)));
    return;
  }
  // The send task answers; the request's own reply time bounds how long the client waits.
  service_->send(std::move(*to), send.paths, std::move(reply));
}

}  // namespace korvaned::engine::files
