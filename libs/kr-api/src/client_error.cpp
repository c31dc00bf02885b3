#include "kr_api/client_error.hpp"

#include "kr_core/overload.hpp"

namespace kr_api {
namespace {

using kr_core::Overload;

}  // namespace

std::string ClientError::message() const {
  return std::visit(
      Overload{
          [](const NotRunning& n) {
            const std::string log = n.log.empty() ? std::string() : " (" + n.log + ")";
            return "korvaned is not running on this computer: start it with `korvane autostart "
                   "on`; if it stops again, its log says why" +
                   log +
                   ", or, if it stopped before it could write there, korvaned run in a terminal "
                   "prints why there";
          },
          [](const Version& v) {
            return "korvaned is version " + v.daemon + " and this command is " + v.client +
                   ": restart korvaned (log out and in, or run `korvane autostart on` again)";
          },
          [](const Denied&) -> std::string {
            return "korvaned refused this connection: it answers only the user it runs as";
          },
          [](const Stranger& s) {
            return "the program at " + s.endpoint +
                   " runs as another user, not as you, so nothing was sent to it: another "
                   "user's program took korvaned's place. Restart this computer, then run "
                   "`korvane autostart on`";
          },
          [](const Io& e) { return "talking to korvaned failed: " + e.detail; },
          [](const NotYet& n) {
            return n.what + " is not built yet in this version of korvane (work package " +
                   n.package + ")";
          },
      },
      kind);
}

}  // namespace kr_api
