// Reading the files the report shows: bounded reads, log tails and the line scan for values.
#include "report/sources.hpp"

#include <algorithm>
#include <array>
#include <deque>

#include "kr_sys/files.hpp"
#include "render/clean.hpp"
#include "report/report.hpp"

namespace korvane::report {
namespace {

// Splits `text` at line feeds, a carriage return before one dropped; a last line without a
// line feed counts, an empty text has no line.
template <class F>
void each_line(std::string_view text, F&& take) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != text.npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    take(line);
    text = end == text.npos ? std::string_view() : text.substr(end + 1);
  }
}

std::string_view trim_white(std::string_view text) {
  const auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && white(text.front())) text.remove_prefix(1);
  while (!text.empty() && white(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

Read read_part(const std::filesystem::path& path, std::uint64_t cap, bool from_end) {
  kr_sys::files::File file;
  kr_sys::files::FileInfo info;
  if (auto ec = kr_sys::files::open_for_sending(path, file, info)) return {std::nullopt, ec};
  std::uint64_t at = from_end && info.size > cap ? info.size - cap : 0;
  std::string bytes;
  std::array<std::byte, 65536> chunk{};
  while (bytes.size() < cap) {
    std::size_t got = 0;
    if (auto ec = kr_sys::files::read_at(file, chunk, at, got)) return {std::nullopt, ec};
    if (got == 0) break;
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(got, cap - bytes.size()));
    bytes.append(reinterpret_cast<const char*>(chunk.data()), take);
    at += got;
  }
  return {std::move(bytes), {}};
}

bool is_missing(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory;
}

std::string log_tail(const std::filesystem::path& log) {
  const Read read = read_part(log, kLogReadCap, true);
  if (!read.bytes) {
    if (is_missing(read.error)) return "Not there: korvaned has not run as this user yet.\n";
    return "Cannot be read: " + read.error.message() + "\n";
  }
  std::deque<std::string_view> kept;
  each_line(*read.bytes, [&](std::string_view line) {
    kept.push_back(line);
    if (kept.size() > kLogLines) kept.pop_front();
  });
  if (kept.empty()) return "Empty.\n";
  std::string text;
  for (const auto line : kept) text += render::clean(line) + "\n";
  return text;
}

std::optional<std::string> toml_value(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  each_line(text, [&](std::string_view line) {
    if (found) return;
    const std::size_t equals = line.find('=');
    if (equals == line.npos || trim_white(line.substr(0, equals)) != key) return;
    std::string_view value = trim_white(line.substr(equals + 1));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    found = std::string(value);
  });
  return found;
}

std::vector<std::string> names_with_prefix(const std::filesystem::path& folder,
                                           std::string_view prefix) {
  std::vector<std::string> names;
  if (kr_sys::files::list_folder(folder, names)) return {};
  std::vector<std::string> kept;
  for (auto& name : names) {
    if (name.starts_with(prefix)) kept.push_back(render::clean(name));
  }
  return kept;
}

}  // namespace korvane::report
