#include "kr_store/lock_file.hpp"

#include "kr_store/dirs.hpp"
#include "kr_store/write_whole.hpp"

namespace kr_store {

std::filesystem::path lock_path(const std::filesystem::path& file) {
  std::string name = file.has_filename() ? file.filename().string() : std::string();
  return parent_folder(file) / (name + std::string(kLockSuffix));
}

kr_core::Result<LockFile, StoreError> lock_file(const std::filesystem::path& file) {
  if (auto made = create_folders(parent_folder(file)); !made) return kr_core::Err{made.error()};
  std::filesystem::path path = lock_path(file);
  kr_sys::files::File lock;
  if (auto ec = kr_sys::files::open_read_write(path, kSecretFileMode, lock)) {
    return kr_core::Err{StoreError::io(path, IoError::os(ec))};
  }
  if (auto ec = kr_sys::files::lock_exclusive(lock)) {
    return kr_core::Err{StoreError::io(path, IoError::os(ec))};
  }
  return LockFile(std::move(lock), std::move(path));
}

}  // namespace kr_store
