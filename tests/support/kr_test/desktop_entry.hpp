#pragma once

// Reading a desktop entry back as the desktop does: its Exec line, the path a one-argument
// Exec names, and what Debian's desktop-file-validate says of it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kr_test/process.hpp"

namespace kr_test {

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
  std::string quoted = "'";
  for (char c : file.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  return korvaned_test::run_capture("/usr/bin/desktop-file-validate " + quoted, rc);
}

}  // namespace kr_test
