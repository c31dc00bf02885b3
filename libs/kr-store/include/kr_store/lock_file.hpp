#pragma once

#include <filesystem>

#include "kr_core/result.hpp"
#include "kr_store/store_error.hpp"
#include "kr_sys/files.hpp"

namespace kr_store {

// The open lock file beside a protected file; the exclusive lock lasts while this is open.
class LockFile {
 public:
  LockFile(kr_sys::files::File file, std::filesystem::path path)
      : file_(std::move(file)), path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }

 private:
  kr_sys::files::File file_;
  std::filesystem::path path_;
};

// The lock path of a file: its name with ".lock" appended, in the same folder.
std::filesystem::path lock_path(const std::filesystem::path& file);

// Creates the parent folder, opens (creating) the lock file beside `file` and waits for an
// exclusive lock on it. Two locks of one file exclude each other, inside one process too; a
// holder must not ask again for the same file. The lock file is never deleted.
kr_core::Result<LockFile, StoreError> lock_file(const std::filesystem::path& file);

}  // namespace kr_store
