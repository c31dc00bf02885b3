// The `report` command: folders, the waiting line, gathering, the file and where it is.
#include <iostream>

#include "autostart/autostart.hpp"
#include "kr_api/client/exchange.hpp"
#include "kr_ddc/config/config.hpp"
#include "probe/probe.hpp"
#include "render/now_utc.hpp"
#include "report/report.hpp"
#include "root_refusal.hpp"
#include "run.hpp"
#include "version_lines.hpp"

namespace korvane::report {
namespace {

namespace fs = std::filesystem;

// The current folder first, when it can be told, then the temporary folder.
std::vector<fs::path> report_folders(const kr_store::EnvLookup& env) {
  std::vector<fs::path> folders;
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  if (!ec) folders.push_back(std::move(here));
  const auto tmp = env("TMPDIR");
  folders.emplace_back(tmp && !tmp->empty() ? *tmp : "/tmp");
  return folders;
}

// How autostart stands, as `autostart status` says it.
std::string autostart_state() {
  auto s = autostart::status();
  if (const auto* r = std::get_if<autostart::AutostartReport>(&s)) return r->text;
  return "Cannot tell: " + one_line_text(std::get<Failure>(s)) + "\n";
}

}  // namespace

Outcome command() {
  auto dirs = kr_store::Dirs::resolve();
  if (!dirs) return Error{dirs.error().message(), {}};
  Place place{*dirs, std::nullopt, {}, std::nullopt, kr_store::process_env, std::nullopt};
  if (auto config = kr_ddc::config::config_path()) place.monitor_config = *config;
  // As root the socket looked for, and the korvaned behind it, would be root's, never the
  // user's: the report says so where it would show them, as `status` does.
  const bool as_root = kr_api::client::is_elevated();
  auto socket = kr_api::client::endpoint();
  place.socket = as_root  ? std::string(kRunsAsRoot)
                 : socket ? socket->string()
                          : socket.error().message();
  if (as_root) place.unasked = std::string(kRunsAsRoot);
  std::error_code ec;
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) place.program = std::move(program);

  std::cout << "Gathering what a bug report needs; reading the displays takes a few seconds.\n"
            << std::flush;
  const Services services{
      [](kr_api::Request request) { return kr_api::client::request(std::move(request)); },
      probe::list_displays,
      autostart_state,
      [] { return version_lines(); },
  };
  Gathered gathered = gather(services, place);
  const render::UtcTime now = render::now_utc();
  const std::string text = scrub(compose(gathered.sections, now.long_text), gathered.secrets);
  auto saved = save(text, now.compact, report_folders(place.env));
  if (!saved) return std::move(saved).error();
  std::cout << "Wrote " << saved->string() << "\n"
            << "Attach it to the bug report. It holds no identity key, no pairing code and "
               "nothing typed; read it first if you like.\n"
            << std::flush;
  return std::nullopt;
}

}  // namespace korvane::report
