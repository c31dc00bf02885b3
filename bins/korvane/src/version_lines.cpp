#include "version_lines.hpp"

#include <array>
#include <cstddef>

#include "kr_core/build_target.hpp"
#include "kr_sys/files.hpp"
#include "kr_sys/kernel_release.hpp"
#include "render/clean.hpp"

namespace korvane {
namespace {

// The start of one file, up to kOsReleaseReadCap bytes; none when it cannot be read.
std::optional<std::string> read_start(const std::filesystem::path& path) {
  kr_sys::files::File file;
  kr_sys::files::FileInfo info;
  if (kr_sys::files::open_for_sending(path, file, info)) return std::nullopt;
  std::string text;
  std::array<std::byte, 4096> chunk{};
  while (text.size() < kOsReleaseReadCap) {
    std::size_t got = 0;
    if (kr_sys::files::read_some(file, chunk, got)) return std::nullopt;
    if (got == 0) break;
    text.append(reinterpret_cast<const char*>(chunk.data()),
                std::min(got, kOsReleaseReadCap - text.size()));
  }
  return text;
}

// A shell word's value: quotes taken off, escapes inside double quotes resolved.
std::string unquote(std::string_view raw) {
  std::string value;
  if (!raw.empty() && raw.front() == '\'') {
    const std::size_t end = raw.find('\'', 1);
    return std::string(raw.substr(1, end == raw.npos ? raw.npos : end - 1));
  }
  if (!raw.empty() && raw.front() == '"') {
    for (std::size_t i = 1; i < raw.size(); ++i) {
      const char c = raw[i];
      if (c == '"') break;
      if (c == '\\' && i + 1 < raw.size()) {
        const char next = raw[i + 1];
        if (next == '"' || next == '\\' || next == '$' || next == '`') {
          value += next;
          ++i;
          continue;
        }
      }
      value += c;
    }
    return value;
  }
  return std::string(raw);
}

}  // namespace

std::optional<std::string> os_release_value(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == text.npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == line.npos || line.substr(0, equals) != key) continue;
    return unquote(line.substr(equals + 1));
  }
  return std::nullopt;
}

std::string os_name(std::span<const std::filesystem::path> files) {
  for (const auto& path : files) {
    const auto text = read_start(path);
    if (!text) continue;
    const auto name = os_release_value(*text, "PRETTY_NAME");
    if (!name) continue;
    const std::string cleaned(render::trim(render::clean(*name)));
    if (!cleaned.empty()) return cleaned;
  }
  return "Linux";
}

std::vector<std::string> version_lines(std::span<const std::filesystem::path> os_release_files) {
  const auto kernel = kr_sys::kernel_release();
  return {"Build: " + std::string(kr_core::kArchitecture) + " on " + std::string(kr_core::kSystem),
          "OS: " + os_name(os_release_files) + ", kernel " +
              (kernel ? render::clean(*kernel) : std::string("?"))};
}

}  // namespace korvane
