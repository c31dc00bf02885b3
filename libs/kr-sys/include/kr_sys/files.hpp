#pragma once

// The file facilities the program's own files need beyond what std::filesystem offers:
// locks that exclude other opens of the same file, flushing to the disk, renames that refuse
// to overwrite, and files created with chosen permission bits. Failures are system error codes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

namespace kr_sys::files {

// An open file, closed when the value goes away.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int release();
  void close();

 private:
  int fd_ = -1;
};

// What fstat tells about an open file.
struct FileInfo {
  std::uint64_t size = 0;
  std::uint32_t mode = 0;  // permission bits only (07777)
};

// Creates `dir` and every missing folder above it; folders made here get `mode`.
std::error_code create_folders(const std::filesystem::path& dir, std::uint32_t mode);

// Opens (creating, never truncating) a file for reading and writing.
std::error_code open_read_write(const std::filesystem::path& path, std::uint32_t mode, File& out);
// Creates a new file for writing; fails with file_exists when the name is taken.
std::error_code create_new(const std::filesystem::path& path, std::uint32_t mode, File& out);
// Opens an existing file for reading.
std::error_code open_read(const std::filesystem::path& path, File& out);

// Waits for an exclusive lock on the whole file. The lock belongs to this open file, so two
// opens of the same file exclude each other even inside one process.
std::error_code lock_exclusive(const File& file);

std::error_code info(const File& file, FileInfo& out);
// Reads up to `buf.size()` bytes; 0 at the end of the file. Interrupted reads are retried.
std::error_code read_some(const File& file, std::span<std::byte> buf, std::size_t& got);
// Writes some of `bytes`; interrupted writes are retried.
std::error_code write_some(const File& file, std::span<const std::byte> bytes, std::size_t& put);
// Flushes the file's data and metadata to the disk.
std::error_code sync(const File& file);
// Flushes a folder's entries (a rename inside it) to the disk.
std::error_code sync_folder(const std::filesystem::path& dir);

// Renames `from` to `to`, replacing `to` when it exists.
std::error_code rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames `from` to `to` only when `to` does not exist (file_exists otherwise), atomically.
std::error_code rename_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to);
std::error_code remove_file(const std::filesystem::path& path);
// True when something (file, folder, link) exists under `path`, links not followed.
bool entry_exists(const std::filesystem::path& path);

std::uint32_t process_id();

}  // namespace kr_sys::files
