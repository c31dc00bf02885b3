#include "autostart/login_entry.hpp"

#include <fmt/format.h>

#include <utility>

#include "kr_api/utf8.hpp"
#include "kr_store/dirs.hpp"
#include "kr_store/read_text.hpp"
#include "kr_store/write_whole.hpp"
#include "kr_sys/files.hpp"
#include "render/clean.hpp"

namespace korvane::autostart {
namespace {

constexpr std::string_view kGroup = "[Desktop Entry]";

// The characters of a path that systemd's start of login entries cannot carry, as the refusal
// names them.
constexpr std::pair<char, std::string_view> kSystemdRefuses[] = {
    {'\'', "a single quote"}, {'$', "a dollar sign"}, {'`', "a backtick"},
    {'%', "a percent sign"},  {'\\', "a backslash"},
};

Failure refused(const std::filesystem::path& path, std::string_view reason) {
  return Error{fmt::format("korvaned's path {} {}, so no login entry can name it: move korvane "
                           "and korvaned to a folder with a plain name, then run `korvane "
                           "autostart on` there",
                           render::quoted(path.string()), reason),
               {}};
}

// Whether the UTF-8 text holds a C0 or C1 control character or DEL.
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // U+0080..U+009F are C2 80..C2 9F.
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

std::variant<std::filesystem::path, Failure> entry_path() {
  auto base = kr_store::xdg_folder(kr_store::process_env, "XDG_CONFIG_HOME", ".config");
  if (!base) {
    return Error{
        "cannot find the folder for login entries: set HOME, or XDG_CONFIG_HOME to an "
        "absolute path",
        {}};
  }
  return *base / "autostart" / kEntryName;
}

std::variant<std::string, Failure> command_line(const std::filesystem::path& path) {
  const std::string text = path.string();
  if (!kr_api::is_utf8(text)) return refused(path, "is not plain text");
  if (has_control(text)) return refused(path, "holds a control character");
  if (text.find('"') != std::string::npos) return refused(path, "holds a double quote");
  if (text.empty() || text.front() != '/') return refused(path, "is not absolute");
  // The session starts login entries through systemd, whose unit for the entry cannot name a
  // program whose path holds one of these: it makes no unit, or one that never starts.
  for (const auto& [c, name] : kSystemdRefuses) {
    if (text.find(c) != std::string::npos) {
      return refused(path, fmt::format("holds {}, which systemd cannot start at login", name));
    }
  }
  // What is left needs no escape inside the entry's double quotes.
  return "\"" + text + "\"";
}

std::string entry_text(std::string_view exec) {
  return fmt::format("{}\nType=Application\nName=korvaned\nExec={}\n", kGroup, exec);
}

EntryState judge_entry(std::string_view text, const std::optional<std::string>& exec) {
  bool in_group = false;
  bool switched_off = false;
  std::optional<std::string_view> found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = trim_spaces(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_group = line == kGroup;
      continue;
    }
    const std::size_t eq = line.find('=');
    if (!in_group || eq == std::string_view::npos) continue;
    const std::string_view key = trim_spaces(line.substr(0, eq));
    const std::string_view value = trim_spaces(line.substr(eq + 1));
    if (key == "Exec" && !found) found = value;
    if ((key == "Hidden" && value == "true") ||
        (key == "X-GNOME-Autostart-enabled" && value == "false")) {
      switched_off = true;
    }
  }
  if (switched_off) return EntryState::SwitchedOff;
  if (exec && found && *found == *exec) return EntryState::Ours;
  return EntryState::Foreign;
}

std::variant<std::optional<std::string>, Failure> read_entry(const std::filesystem::path& file) {
  auto text = kr_store::read_text(file);
  if (text.ok()) return std::move(text).value();
  const auto* source = text.error().source();
  const std::string cause = source ? source->message() : text.error().message();
  return Error{fmt::format("cannot read {}: {}", file.string(), cause), {}};
}

Outcome write_entry(const std::filesystem::path& file, std::string_view text) {
  auto written = kr_store::write_whole(file, text, kr_store::kFileMode);
  if (written.ok()) return std::nullopt;
  const auto* source = written.error().source();
  const std::string cause = source ? source->message() : written.error().message();
  return Error{fmt::format("cannot write {}: {}", file.string(), cause), {}};
}

Outcome remove_entry(const std::filesystem::path& file) {
  const std::error_code ec = kr_sys::files::remove_file(file);
  if (!ec || ec == std::errc::no_such_file_or_directory) return std::nullopt;
  return Error{fmt::format("cannot remove {}: {}", file.string(), ec.message()), {}};
}

}  // namespace korvane::autostart
