#include "kr_store/crash_files.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

#include "kr_store/read_text.hpp"

namespace kr_store {
namespace {

constexpr std::string_view kPrefix = "crash-";
constexpr std::string_view kSuffix = ".txt";

// The number part: decimal digits, optionally after one "+", that fit in 64 bits.
std::optional<std::uint64_t> number_of(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<CrashFile> crash_file_of(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (!is_utf8(name) || name.size() < 10) return std::nullopt;
  std::string_view n = name;
  if (!n.starts_with(kPrefix) || !n.ends_with(kSuffix)) return std::nullopt;
  std::string_view middle = n.substr(kPrefix.size(), n.size() - kPrefix.size() - kSuffix.size());
  std::size_t dash = middle.rfind('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  auto number = number_of(middle.substr(dash + 1));
  if (!number) return std::nullopt;
  return CrashFile{path, std::string(middle.substr(0, dash)), *number};
}

}  // namespace

std::vector<CrashFile> crash_files(const std::filesystem::path& folder) {
  std::vector<CrashFile> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return out;
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (auto f = crash_file_of(it->path())) out.push_back(std::move(*f));
  }
  std::sort(out.begin(), out.end(), [](const CrashFile& a, const CrashFile& b) {
    if (a.number != b.number) return a.number > b.number;
    return a.path > b.path;
  });
  return out;
}

void prune_crash_files(const std::filesystem::path& folder) {
  auto files = crash_files(folder);
  for (std::size_t i = kCrashFilesKept; i < files.size(); ++i) {
    std::error_code ec;
    std::filesystem::remove(files[i].path, ec);
  }
}

}  // namespace kr_store
