#include "kr_store/crash_files.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

#include "kr_store/read_text.hpp"

namespace kr_store {
namespace {

std::optional<CrashFile> crash_file_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  auto parsed = parse_crash_name(name);
  if (!parsed) return std::nullopt;
  return CrashFile{path, std::string(parsed->program), parsed->number};
}

}  // namespace

std::optional<CrashName> parse_crash_name(std::string_view name) {
  constexpr std::string_view kHead = "crash-", kTail = ".txt";
  if (name.size() < 10 || name.substr(0, kHead.size()) != kHead ||
      name.substr(name.size() - kTail.size()) != kTail) {
    return std::nullopt;
  }
  const std::string_view middle = name.substr(kHead.size(), name.size() - 10);
  const std::size_t dash = middle.rfind('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  std::string_view digits = middle.substr(dash + 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  if (!is_utf8(name)) return std::nullopt;
  return CrashName{middle.substr(0, dash), n};
}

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
