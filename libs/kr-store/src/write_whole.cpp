#include "kr_store/write_whole.hpp"

#include <atomic>
#include <cstddef>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kr_sys/files.hpp"
#include "kr_sys/process_control.hpp"

namespace kr_store {
namespace {

namespace files = kr_sys::files;

// One writer at a time for the whole process, and a counter that makes every temporary name
// of the process unique. These are the only process-wide records of the library.
std::mutex& write_mutex() {
  static std::mutex m;
  return m;
}
std::atomic<std::uint64_t>& temp_counter() {
  static std::atomic<std::uint64_t> n{0};
  return n;
}

kr_core::Status<StoreError> io_error(const std::filesystem::path& path, IoError e) {
  return kr_core::Err{StoreError::io(path, std::move(e))};
}

// Writes every byte; a write that takes none is a failure of its own.
std::optional<IoError> write_all(const files::File& file, std::string_view bytes) {
  auto rest = std::as_bytes(std::span(bytes.data(), bytes.size()));
  while (!rest.empty()) {
    std::size_t put = 0;
    if (auto ec = files::write_some(file, rest, put)) return IoError::os(ec);
    if (put == 0) return IoError::other("failed to write whole buffer");
    rest = rest.subspan(put);
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path parent_folder(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

kr_core::Status<StoreError> create_folders(const std::filesystem::path& dir) {
  if (auto ec = files::create_folders(dir, kFolderMode)) return io_error(dir, IoError::os(ec));
  return kr_core::kOk;
}

std::string unique_suffix() {
  return "." + std::to_string(files::process_id()) + "-" +
         std::to_string(temp_counter().fetch_add(1));
}

std::optional<ReplaceFailure> replace_through(const std::filesystem::path& temp,
                                              const std::filesystem::path& target,
                                              std::string_view bytes, std::uint32_t mode) {
  // The name carries this process's id: a file under it is a leftover of a dead process.
  (void)files::remove_file(temp);
  files::File file;
  if (auto ec = files::create_new(temp, mode, file)) {
    return ReplaceFailure{ReplaceStep::create, IoError::os(ec)};
  }
  std::optional<ReplaceFailure> failed;
  if (auto bad = write_all(file, bytes)) failed = ReplaceFailure{ReplaceStep::write, *bad};
  if (!failed) {
    if (auto ec = files::sync(file)) failed = ReplaceFailure{ReplaceStep::write, IoError::os(ec)};
  }
  if (!failed) {
    if (auto ec = files::rename_replace(temp, target)) {
      failed = ReplaceFailure{ReplaceStep::rename, IoError::os(ec)};
    }
  }
  file.close();
  if (failed) {
    (void)files::remove_file(temp);
    return failed;
  }
  // The rename is durable only once the folder's entries reach the disk.
  if (auto ec = files::sync_folder(parent_folder(target))) {
    return ReplaceFailure{ReplaceStep::rename, IoError::os(ec)};
  }
  return std::nullopt;
}

kr_core::Status<StoreError> write_whole(const std::filesystem::path& target, std::string_view bytes,
                                        std::uint32_t mode) {
  std::lock_guard hold(write_mutex());
  std::filesystem::path folder = parent_folder(target);
  if (auto made = create_folders(folder); !made) return made;

  std::string name = target.has_filename() ? target.filename().string() : std::string();
  std::filesystem::path temp = folder / (name + unique_suffix() + ".tmp");
  if (auto failed = replace_through(temp, target, bytes, mode)) {
    return io_error(target, std::move(failed->cause));
  }
  return kr_core::kOk;
}

namespace {

// The writer's process id in a unique suffix without its dot, "{pid}-{n}"; none when `text` is
// not one.
std::optional<std::uint32_t> suffix_pid(std::string_view text) {
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == text.size()) return std::nullopt;
  auto digits = [](std::string_view part) {
    return part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(text.substr(0, dash)) || !digits(text.substr(dash + 1))) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text.substr(0, dash)) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Whether the process `pid` still runs: a writer that runs may yet rename its file.
bool still_runs(std::uint32_t pid) {
  if (pid > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) return false;
  auto held = kr_sys::HeldProcess::hold(static_cast<int>(pid));
  return held || held.error() != std::errc::no_such_process;
}

}  // namespace

bool is_temporary_name(std::string_view name, std::uint32_t& pid) {
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return false;
  const std::string_view rest = name.substr(0, name.size() - kSuffix.size());
  // The file's own name comes before the dot, and is not empty.
  const std::size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const auto writer = suffix_pid(rest.substr(dot + 1));
  if (!writer) return false;
  pid = *writer;
  return true;
}

bool is_temporary_of(std::string_view name, std::string_view stem, std::uint32_t& pid) {
  if (stem.empty() || name.size() <= stem.size() + 1 || !name.starts_with(stem) ||
      name[stem.size()] != '.') {
    return false;
  }
  const auto writer = suffix_pid(name.substr(stem.size() + 1));
  if (!writer) return false;
  pid = *writer;
  return true;
}

std::size_t remove_stale_temporaries(const std::filesystem::path& folder, std::string_view stem) {
  std::vector<std::string> names;
  if (files::list_folder(folder, names)) return 0;
  const std::uint32_t self = files::process_id();
  std::size_t removed = 0;
  for (const std::string& name : names) {
    std::uint32_t pid = 0;
    const bool temporary =
        stem.empty() ? is_temporary_name(name, pid) : is_temporary_of(name, stem, pid);
    if (!temporary || pid == self || still_runs(pid)) continue;
    const std::filesystem::path path = folder / name;
    kr_sys::files::EntryInfo info;
    if (files::entry_info(path, false, info)) continue;
    if (info.kind != kr_sys::files::EntryInfo::Kind::file &&
        info.kind != kr_sys::files::EntryInfo::Kind::link) {
      continue;
    }
    if (!files::remove_file(path)) ++removed;
  }
  return removed;
}

}  // namespace kr_store
