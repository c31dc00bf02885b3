// Gathering the report's sections: every source that is missing or unreadable becomes a line.
#include <fmt/format.h>

#include <algorithm>

#include "ask.hpp"
#include "kr_core/id.hpp"
#include "kr_core/version.hpp"
#include "kr_store/crash_files.hpp"
#include "kr_store/read_text.hpp"
#include "kr_sys/files.hpp"
#include "render/clean.hpp"
#include "render/peers.hpp"
#include "render/status.hpp"
#include "report/report.hpp"
#include "report/sources.hpp"

namespace korvane::report {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFirewallLogName = "firewall.log";

// The identity key's bytes, when the file holds any and can be read.
std::optional<std::string> read_key(const fs::path& path) {
  Read read = read_part(path, kKeyReadCap + 1, false);
  if (!read.bytes || read.bytes->empty() || read.bytes->size() > kKeyReadCap) return std::nullopt;
  return std::move(read.bytes);
}

std::string identity_line(const fs::path& path) {
  kr_sys::files::EntryInfo info;
  if (auto ec = kr_sys::files::entry_info(path, true, info)) {
    if (is_missing(ec)) return path.string() + ": not there yet";
    return path.string() + ": " + ec.message();
  }
  return fmt::format("{}: {} bytes (what it holds is never shown)", path.string(), info.size);
}

bool is_file(const fs::path& path) {
  kr_sys::files::EntryInfo info;
  return !kr_sys::files::entry_info(path, true, info) &&
         info.kind == kr_sys::files::EntryInfo::Kind::file;
}

std::string about(const Services& services, const Place& place) {
  const kr_store::Dirs& dirs = place.dirs;
  std::string text = "Version: korvane " + std::string(kr_core::kVersion) + "\n";
  for (const auto& line : services.os_lines()) text += line + "\n";
  text += "Config folder: " + dirs.config.string() + "\n";
  text += "Data folder: " + dirs.data.string() + "\n";
  text += "Log folder: " + dirs.logs.string() + "\n";
  text += "Socket: " + place.socket + "\n";
  for (const char* name : {"KORVANE_HOME", "KORVANE_CONFIG"}) {
    if (const auto value = place.env(name)) {
      text += std::string(name) + " is set: " + render::clean(*value) + "\n";
    }
  }
  text += "Identity: " + identity_line(dirs.data / kr_store::kIdentityFileName) + "\n";
  if (place.program) {
    const bool beside = is_file(place.program->parent_path() / "korvaned");
    text += "This korvane: " + place.program->string() +
            "; korvaned beside it: " + (beside ? "yes" : "no") + "\n";
  }
  return text;
}

// The status section's text; `status` is set when korvaned answered with its status.
std::string status_text(const kr_core::Result<kr_api::Response, kr_api::ClientError>& answer,
                        std::vector<std::string>& secrets, std::optional<kr_api::Status>& status) {
  if (!answer) return answer.error().message() + "\n";
  const kr_api::Response& response = answer.value();
  if (const auto* s = std::get_if<kr_api::Status>(&response.value)) {
    if (s->pairing) add_code_forms(secrets, s->pairing->code);
    if (s->last_pairing) add_code_forms(secrets, s->last_pairing->code);
    status = *s;
    return render::status(*s);
  }
  if (const auto* failed = std::get_if<kr_api::Response::Failed>(&response.value)) {
    return "korvaned: " + render::clean_lines(failed->message) + "\n";
  }
  return std::get<Exit>(unexpected_answer(response, "for its status")).message + "\n";
}

// The paired computers as peers.toml lists them, for when korvaned did not answer.
std::string peers_from_file(const fs::path& path) {
  const auto read = read_part(path, kFileReadCap, false);
  if (!read.bytes) {
    if (is_missing(read.error)) return "None: " + path.string() + " is not there.\n";
    return path.string() + ": " + read.error.message() + "\n";
  }
  std::string text = "korvaned did not answer, so this is " + path.string() +
                     ", and whether each is online is not known.\n";
  constexpr std::string_view kMarker = "[[peer]]";
  std::string_view rest = *read.bytes;
  std::size_t at = rest.find(kMarker);
  if (at == rest.npos) return text + "No computer is listed.\n";
  while (at != rest.npos) {
    rest = rest.substr(at + kMarker.size());
    at = rest.find(kMarker);
    const std::string_view piece = rest.substr(0, at);
    const auto name = toml_value(piece, "name");
    const auto platform = toml_value(piece, "platform");
    std::string key = "?";
    if (const auto id = toml_value(piece, "id")) {
      const std::string_view hex = render::trim(*id);
      if (hex.size() == 2 * kr_core::id::SeatId::kSize) {
        if (auto seat = kr_core::id::SeatId::from_hex(hex)) key = seat->fingerprint();
      }
    }
    text += render::clean(name.value_or("?")) + "  " + render::clean(platform.value_or("other")) +
            "  key " + key + "\n";
  }
  return text;
}

// One settings or config file's section.
Section file_section(const fs::path& path, std::string_view absent, const fs::path& key_path,
                     const std::optional<std::string>& key) {
  Section section{"File " + path.string(), {}};
  if (path == key_path || path.filename() == kr_store::kIdentityFileName) {
    section.text = "Left out: this is the identity key.\n";
    return section;
  }
  const Read read = read_part(path, kFileReadCap, false);
  if (!read.bytes) {
    section.text = is_missing(read.error) ? std::string(absent) + "\n"
                                          : "Cannot be read: " + read.error.message() + "\n";
  } else if (key && read.bytes->find(*key) != std::string::npos) {
    section.text = "Left out: it holds the identity key.\n";
  } else {
    section.text = render::clean_lines(*read.bytes) + "\n";
  }
  auto backups = names_with_prefix(path.parent_path(), path.filename().string() + ".bak");
  std::sort(backups.begin(), backups.end());
  for (const auto& name : backups) {
    section.text += "Also there: " + name + ", a copy kept when the file did not parse.\n";
  }
  return section;
}

std::string tail_title(std::string_view what, const fs::path& log) {
  return fmt::format("{} {} (its last {} lines)", what, log.string(), kLogLines);
}

}  // namespace

Gathered gather(const Services& services, const Place& place) {
  Gathered g;
  const kr_store::Dirs& dirs = place.dirs;
  const fs::path key_path = dirs.data / kr_store::kIdentityFileName;
  g.key_bytes = read_key(key_path);
  if (g.key_bytes) g.secrets = key_forms(*g.key_bytes);

  g.sections.push_back({"About", about(services, place)});

  std::optional<kr_api::Status> status;
  std::string text = place.unasked ? *place.unasked + "\n"
                                   : status_text(services.ask_daemon(kr_api::Request::Status{}),
                                                 g.secrets, status);
  text += "\n" + services.display_list();
  g.sections.push_back({"korvane status", std::move(text)});

  g.sections.push_back(
      {"Paired computers", status ? render::peers_text(status->peers)
                                  : peers_from_file(dirs.data / kr_store::kPeersFileName)});
  g.sections.push_back(
      {"Autostart", place.unasked ? *place.unasked + "\n" : services.autostart_state()});

  g.sections.push_back(file_section(dirs.config / kr_store::kSettingsFileName,
                                    "Not there: every setting has its default.", key_path,
                                    g.key_bytes));
  if (place.monitor_config) {
    g.sections.push_back(file_section(*place.monitor_config, "Not there: no monitor is set up yet.",
                                      key_path, g.key_bytes));
  }

  const fs::path log = kr_store::Dirs::log_file(dirs.logs);
  g.sections.push_back({tail_title("korvaned log", log), log_tail(log)});
  const fs::path before = log.string() + ".1";
  if (is_file(before)) {
    g.sections.push_back({tail_title("The korvaned log before it,", before), log_tail(before)});
  }
  // This build has no app beside korvane, so no app's log; the firewall's is korvane's own.
  const fs::path firewall = dirs.logs / kFirewallLogName;
  if (is_file(firewall)) {
    g.sections.push_back({tail_title("The firewall's log", firewall), log_tail(firewall)});
  }

  const auto crashes = kr_store::crash_files(dirs.logs);
  for (std::size_t i = 0; i < crashes.size() && i < kCrashFiles; ++i) {
    const auto& crash = crashes[i];
    Section section{"Crash of " + crash.program + " (" + crash.path.string() + ")", {}};
    // A crash file holds at most 65,543 bytes; the cap only guards against a stranger file.
    const Read read = read_part(crash.path, kFileReadCap, false);
    if (!read.bytes) {
      section.text = "Cannot read it: " + read.error.message();
    } else if (!kr_store::is_utf8(*read.bytes)) {
      section.text = "Cannot read it: " + std::string(kr_store::kNotUtf8);
    } else {
      section.text = *read.bytes;
    }
    g.sections.push_back(std::move(section));
  }
  if (crashes.empty()) g.sections.push_back({"Crashes", "None: no crash file in the log folder."});
  return g;
}

}  // namespace korvane::report
