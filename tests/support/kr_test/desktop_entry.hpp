#pragma once

// Reading a desktop entry back as the desktop does: its Exec line, the path a one-argument
// Exec names, what Debian's desktop-file-validate says of it, and the unit that systemd's
// generator makes of a login entry at a login, with systemd-analyze's verdict on that unit.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kr_test/process.hpp"

namespace kr_test {

// `text` as one word of the shell.
inline std::string shell_word(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The value of the first "Exec=" line of an entry's text.
inline std::string exec_of(const std::string& entry) {
  const std::size_t at = entry.find("\nExec=");
  if (at == std::string::npos) return {};
  const std::size_t end = entry.find('\n', at + 1);
  return entry.substr(at + 6, end - at - 6);
}

// The path an Exec value of one quoted argument names: the string's escapes first, then the
// quoted argument's, then the field code %%.
inline std::string unescape_exec(const std::string& value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      text += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next;
    } else {
      text += value[i];
    }
  }
  EXPECT_TRUE(text.size() >= 2 && text.front() == '"' && text.back() == '"') << value;
  std::string arg;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == '\\' && i + 2 < text.size()) {
      arg += text[++i];
    } else if (text[i] == '%' && i + 2 < text.size() && text[i + 1] == '%') {
      arg += '%';
      ++i;
    } else {
      arg += text[i];
    }
  }
  return arg;
}

// desktop-file-validate's output on the file (empty when it finds nothing) and its wait status
// in `rc`.
inline std::string validate_entry(const std::filesystem::path& file, int& rc) {
  return korvaned_test::run_capture("/usr/bin/desktop-file-validate " + shell_word(file.string()),
                                    rc);
}

// The programs through which a Debian session starts login entries.
inline const std::filesystem::path kAutostartGenerator =
    "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator";
inline const std::filesystem::path kSystemdAnalyze = "/usr/bin/systemd-analyze";

// Which of them this computer lacks ("" when it has both), for a test's skip.
inline std::string missing_session_tools() {
  std::string missing;
  for (const auto& tool : {kAutostartGenerator, kSystemdAnalyze}) {
    if (!std::filesystem::exists(tool)) missing += (missing.empty() ? "" : " and ") + tool.string();
  }
  return missing;
}

// The unit that the generator makes of the login entry `entry` ("korvane.desktop") in the
// folder `config`/autostart, as at a login with `config` as XDG_CONFIG_HOME.
struct SessionUnit {
  bool made = false;       // the generator wrote the unit
  std::string exec_start;  // its ExecStart value
  int verify_rc = -1;      // systemd-analyze verify --user's wait status on it
  std::string said;        // the generator's and systemd-analyze's words
};

inline SessionUnit session_unit(const std::filesystem::path& config, const std::string& entry) {
  namespace fs = std::filesystem;
  SessionUnit unit;
  const fs::path work = config / "generated";
  const fs::path runtime = config / "runtime";
  fs::remove_all(work);
  fs::create_directories(work);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  int rc = -1;
  unit.said = korvaned_test::run_capture(
      "XDG_CONFIG_HOME=" + shell_word(config.string()) + " XDG_CONFIG_DIRS=/nonexistent " +
          shell_word(kAutostartGenerator.string()) + " " + shell_word(work.string()) + " " +
          shell_word(work.string()) + " " + shell_word(work.string()),
      rc);
  const std::string name = "app-" + entry.substr(0, entry.size() - std::string(".desktop").size()) +
                           "@autostart.service";
  if (!fs::exists(work / name)) return unit;
  unit.made = true;
  std::ifstream text(work / name);
  for (std::string line; std::getline(text, line);) {
    if (line.starts_with("ExecStart=")) unit.exec_start = line.substr(10);
  }
  unit.said += korvaned_test::run_capture(
      "cd " + shell_word(work.string()) + " && XDG_RUNTIME_DIR=" + shell_word(runtime.string()) +
          " " + shell_word(kSystemdAnalyze.string()) + " verify --user " + shell_word(name),
      unit.verify_rc);
  return unit;
}

}  // namespace kr_test
