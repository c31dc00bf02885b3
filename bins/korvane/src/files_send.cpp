#include "files_send.hpp"

#include <string>
#include <system_error>

#include "ask.hpp"
#include "kr_api/utf8.hpp"
#include "render/clean.hpp"
#include "seat.hpp"

namespace korvane {

Outcome files_send(std::string_view to, const std::vector<std::filesystem::path>& paths) {
  auto name = resolve_seat(to);
  if (auto* failure = std::get_if<Failure>(&name)) return std::move(*failure);
  kr_api::Request::FilesSend request{std::get<std::string>(name), {}};
  for (const auto& typed : paths) {
    const std::string shown = render::clean(typed.string());
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(typed, ec);
    if (ec) return Exit{Exit::Kind::Refused, shown + " is not a path here: " + ec.message()};
    // korvaned takes paths as UTF-8 text; another name could not be sent unchanged.
    if (!kr_api::is_utf8(full.string())) {
      return Exit{Exit::Kind::Refused, shown + " is not a path here: its name is not UTF-8 text"};
    }
    if (!std::filesystem::exists(std::filesystem::symlink_status(full, ec)) || ec) {
      return Exit{Exit::Kind::Refused, render::clean(full.string()) + " is not there"};
    }
    request.paths.push_back(full.string());
  }
  return ask_done(std::move(request), "to send files");
}

}  // namespace korvane
