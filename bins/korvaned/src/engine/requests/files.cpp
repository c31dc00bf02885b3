#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "engine/engine.hpp"
#include "engine/requests/arms.hpp"
#include "engine/requests/seat_words.hpp"

namespace korvaned::engine::requests {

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

Response Arms::files_no_link() {
  return Response::failed("files go only between computers on the network link",
                          Said::make("files_no_link"));
}

bool Arms::files(Engine& e, kr_api::RequestItem& item) {
  using R = kr_api::Request;
  const auto& value = item.request.value;
  const auto* send = std::get_if<R::FilesSend>(&value);
  const std::optional<std::pair<std::string, TransferVerb>> verb = verb_of(value);
  const bool list = std::holds_alternative<R::Files>(value);
  if (!send && !verb && !list) return false;

  const std::shared_ptr<FilesService>& service = e.parts_.files;
  if (!service) {
    (void)item.reply.send(files_no_link());
    return true;
  }
  if (list) {
    (void)item.reply.send(Response::Files{service->views()});
    return true;
  }
  if (verb) {
    (void)item.reply.send(service->apply_verb(verb->first, verb->second));
    return true;
  }
  files_send(e, *send, std::move(item.reply));
  return true;
}

void Arms::files_send(Engine& e, const kr_api::Request::FilesSend& send, Reply reply) {
  std::optional<FilesReceiver> to;
  {
    std::shared_lock lock(e.parts_.roster->lock);
    if (const kr_store::PeerRecord* p = e.parts_.roster->roster.find_by_name(send.to)) {
      to = FilesReceiver{p->id, p->platform, std::string(p->name.view())};
    }
  }
  if (!to) {
    const std::string cut = cut_name(send.to);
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
  e.parts_.files->send(std::move(*to), send.paths, std::move(reply));
}

}  // namespace korvaned::engine::requests
