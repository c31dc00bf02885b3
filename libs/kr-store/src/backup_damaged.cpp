#include "kr_store/backup_damaged.hpp"

#include <string>

#include "kr_store/write_whole.hpp"
#include "kr_sys/files.hpp"

namespace kr_store {
namespace {

std::filesystem::path candidate(const std::filesystem::path& folder, const std::string& name,
                                int n) {
  return folder / (n == 0 ? name + ".bak" : name + ".bak." + std::to_string(n));
}

}  // namespace

kr_core::Result<std::filesystem::path, StoreError> backup_damaged(
    const std::filesystem::path& file) {
  std::filesystem::path folder = parent_folder(file);
  std::string name = file.has_filename() ? file.filename().string() : std::string();
  for (int n = 0; n <= kMaxBackupNumber; ++n) {
    std::filesystem::path to = candidate(folder, name, n);
    if (kr_sys::files::entry_exists(to)) continue;
    auto ec = kr_sys::files::rename_no_replace(file, to);
    if (!ec) return to;
    // Taken since it was looked at: the next name may still be free.
    if (ec == std::errc::file_exists) continue;
    return kr_core::Err{StoreError::io(file, IoError::os(ec))};
  }
  return kr_core::Err{StoreError::io(file, IoError::other(kTooManyBackups))};
}

}  // namespace kr_store
