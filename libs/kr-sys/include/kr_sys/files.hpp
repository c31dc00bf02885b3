#pragma once

// The file facilities the program's own files need beyond what std::filesystem offers:
// locks that exclude other opens of the same file, flushing to the disk, renames that refuse
// to overwrite, and files created with chosen permission bits. Failures are system error codes.
//
// `Files` is the interface a backend implements; the free functions below use the chosen
// backend for paths and the backend that opened a file for everything done with it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace kr_sys {
class Files;
}  // namespace kr_sys

namespace kr_sys::files {

// An open file, closed when the value goes away.
class File {
 public:
  File() = default;
  // `handle` is the backend's number for the open file (a descriptor on Linux).
  File(Files& owner, int handle) : owner_(&owner), handle_(handle) {}
  File(File&& other) noexcept : owner_(other.owner_), handle_(other.release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  bool is_open() const { return handle_ >= 0; }
  int handle() const { return handle_; }
  Files* owner() const { return owner_; }
  int release();
  void close();

 private:
  Files* owner_ = nullptr;
  int handle_ = -1;
};

// What fstat tells about an open file.
struct FileInfo {
  std::uint64_t size = 0;
  std::uint32_t mode = 0;   // permission bits only (07777)
  std::uint32_t owner = 0;  // the owning user's id
};

// What lstat (or stat, following links) tells about an entry.
struct EntryInfo {
  enum class Kind : std::uint8_t { file, folder, link, other };
  Kind kind = Kind::other;
  std::uint32_t owner = 0;  // the owning user's id
  std::uint32_t mode = 0;   // permission bits only (07777)
  std::uint64_t size = 0;   // in bytes
  // Last change, whole seconds since 1970 truncated toward zero (0.5 s before 1970 is 0).
  std::int64_t mtime = 0;
  // The same instant in nanoseconds since 1970, for ordering entries changed within a second.
  std::int64_t mtime_ns = 0;
};

// The error open_for_sending gives for anything but a regular file (a folder, a FIFO, a device).
std::error_code not_a_regular_file();

}  // namespace kr_sys::files

namespace kr_sys {

class Files {
 public:
  using File = files::File;
  using Path = std::filesystem::path;
  virtual ~Files() = default;

  // Creates `dir` and every missing folder above it; folders made here get `mode`.
  virtual std::error_code create_folders(const Path& dir, std::uint32_t mode) = 0;
  // Opens (creating, never truncating) a file for reading and writing.
  virtual std::error_code open_read_write(const Path& path, std::uint32_t mode, File& out) = 0;
  // Creates a new file for writing; fails with file_exists when the name is taken (by a link
  // too).
  virtual std::error_code create_new(const Path& path, std::uint32_t mode, File& out) = 0;
  // Opens an existing file for reading.
  virtual std::error_code open_read(const Path& path, File& out) = 0;
  // Opens an existing regular file to send it: without blocking (a FIFO in its place must not
  // hold the caller) and refusing anything else with not_a_regular_file(). `info` is its fstat.
  virtual std::error_code open_for_sending(const Path& path, File& out, files::FileInfo& info) = 0;
  // Opens (creating) a file whose every write goes to its end; a link in its place is refused.
  virtual std::error_code open_append(const Path& path, std::uint32_t mode, File& out) = 0;
  // Cuts an existing file to nothing; never creates one, and never cuts through a link.
  virtual std::error_code truncate_existing(const Path& path) = 0;

  // Waits for an exclusive lock on the whole file. The lock belongs to this open file, so two
  // opens of the same file exclude each other even inside one process.
  virtual std::error_code lock_exclusive(const File& file) = 0;
  // Takes the lock only when it is free: operation_would_block when another open holds it.
  virtual std::error_code try_lock_exclusive(const File& file) = 0;

  virtual std::error_code info(const File& file, files::FileInfo& out) = 0;
  // Reads up to `buf.size()` bytes; 0 at the end of the file. Interrupted reads are retried.
  virtual std::error_code read_some(const File& file, std::span<std::byte> buf,
                                    std::size_t& got) = 0;
  // Reads up to `buf.size()` bytes from `offset` without moving the file's position; 0 at or
  // past the end. Interrupted reads are retried.
  virtual std::error_code read_at(const File& file, std::span<std::byte> buf, std::uint64_t offset,
                                  std::size_t& got) = 0;
  // Writes some of `bytes`; interrupted writes are retried.
  virtual std::error_code write_some(const File& file, std::span<const std::byte> bytes,
                                     std::size_t& put) = 0;
  // Flushes the file's data and metadata to the disk.
  virtual std::error_code sync(const File& file) = 0;
  // Starts writing `length` bytes from `offset` to the disk without waiting for them, so that
  // a later sync has less left to wait for.
  virtual std::error_code start_writeback(const File& file, std::uint64_t offset,
                                          std::uint64_t length) = 0;
  // Flushes a folder's entries (a rename inside it) to the disk.
  virtual std::error_code sync_folder(const Path& dir) = 0;
  // Flushes everything written on the volume that holds `path` (files, their names, folders)
  // to the disk at once: for many files, one wait in place of one per file.
  virtual std::error_code sync_volume(const Path& path) = 0;
  // Sets a user attribute of an open file (replacing one of that name);
  // operation_not_supported where the file system keeps none.
  virtual std::error_code set_attribute(const File& file, const std::string& name,
                                        std::span<const std::byte> value) = 0;
  // Sets the file's last-change time to whole seconds since 1970; the access time stays.
  virtual std::error_code set_modified(const File& file, std::int64_t seconds) = 0;

  // Renames `from` to `to`, replacing `to` when it exists.
  virtual std::error_code rename_replace(const Path& from, const Path& to) = 0;
  // Renames `from` to `to` only when `to` does not exist (file_exists otherwise), atomically.
  // invalid_argument where the file system cannot rename that way (files::rename_no_replace
  // then falls back on the calls below).
  virtual std::error_code rename_exclusive(const Path& from, const Path& to) = 0;
  // Gives the file at `from` the second name `to` (a link itself, not what it points to);
  // file_exists when `to` is taken. Folders cannot be linked.
  virtual std::error_code hard_link(const Path& from, const Path& to) = 0;
  virtual std::error_code remove_file(const Path& path) = 0;
  // Makes one folder whose parent exists; file_exists when the name is taken.
  virtual std::error_code make_folder(const Path& dir, std::uint32_t mode) = 0;
  // Removes an empty folder; directory_not_empty otherwise.
  virtual std::error_code remove_folder(const Path& dir) = 0;
  // Cuts an existing file to `size` bytes; a link in its place is refused.
  virtual std::error_code cut_to(const Path& path, std::uint64_t size) = 0;
  // The bytes this user may still write on the volume that holds `path` (not those kept for
  // the administrator).
  virtual std::error_code free_space(const Path& path, std::uint64_t& out) = 0;
  // True when something (file, folder, link) exists under `path`, links not followed.
  virtual bool entry_exists(const Path& path) = 0;
  // Sets the permission bits of a file or folder.
  virtual std::error_code set_mode(const Path& path, std::uint32_t mode) = 0;
  // Describes the entry at `path`; a link is described itself unless `follow_links`.
  virtual std::error_code entry_info(const Path& path, bool follow_links,
                                     files::EntryInfo& out) = 0;
  // The names of a folder's entries, "." and ".." left out.
  virtual std::error_code list_folder(const Path& dir, std::vector<std::string>& names) = 0;

  // Folders worked in through an open folder: what is done inside it stays inside that very
  // folder, whatever is renamed or linked above it meanwhile.
  // Opens a folder, links on the way followed.
  virtual std::error_code open_folder(const Path& dir, File& out) = 0;
  // Opens the folder `name` (one name, no slash) inside the open folder `parent`, never through
  // a link: a link or anything else in its place fails with not_a_directory. With `create`, a
  // missing one is made first with `mode`.
  virtual std::error_code open_folder_in(const File& parent, const std::string& name, bool create,
                                         std::uint32_t mode, File& out) = 0;
  // Describes the entry `name` inside the open folder `dir`, a link itself.
  virtual std::error_code entry_info_in(const File& dir, const std::string& name,
                                        files::EntryInfo& out) = 0;
  // The names of the open folder's entries, "." and ".." left out.
  virtual std::error_code list_folder_in(const File& dir, std::vector<std::string>& names) = 0;
  // Removes the entry `name` inside the open folder `dir`: an empty folder when `folder`, else
  // a file or a link (never what it points to).
  virtual std::error_code remove_in(const File& dir, const std::string& name, bool folder) = 0;

  // Lets go of an open file (File's destructor calls this).
  virtual void close(int handle) = 0;
};

}  // namespace kr_sys

namespace kr_sys::files {

std::error_code create_folders(const std::filesystem::path& dir, std::uint32_t mode);
std::error_code open_read_write(const std::filesystem::path& path, std::uint32_t mode, File& out);
std::error_code create_new(const std::filesystem::path& path, std::uint32_t mode, File& out);
std::error_code open_read(const std::filesystem::path& path, File& out);
std::error_code open_for_sending(const std::filesystem::path& path, File& out, FileInfo& info);
std::error_code open_append(const std::filesystem::path& path, std::uint32_t mode, File& out);
std::error_code truncate_existing(const std::filesystem::path& path);
std::error_code lock_exclusive(const File& file);
std::error_code try_lock_exclusive(const File& file);
std::error_code info(const File& file, FileInfo& out);
std::error_code read_some(const File& file, std::span<std::byte> buf, std::size_t& got);
std::error_code read_at(const File& file, std::span<std::byte> buf, std::uint64_t offset,
                        std::size_t& got);
std::error_code write_some(const File& file, std::span<const std::byte> bytes, std::size_t& put);
// Writes all of `bytes`, a part at a time; io_error when the file takes nothing.
std::error_code write_all(const File& file, std::span<const std::byte> bytes);
std::error_code sync(const File& file);
std::error_code start_writeback(const File& file, std::uint64_t offset, std::uint64_t length);
std::error_code sync_folder(const std::filesystem::path& dir);
std::error_code sync_volume(const std::filesystem::path& path);
std::error_code set_attribute(const File& file, const std::string& name,
                              std::span<const std::byte> value);
std::error_code set_modified(const File& file, std::int64_t seconds);
std::error_code rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames without replacing (file_exists when `to` is taken). Where the file system cannot do
// that in one step, a file is linked under its new name and its old name removed, and a folder
// is renamed over an empty folder made first under the new name: both refuse a taken name.
std::error_code rename_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to);
std::error_code hard_link(const std::filesystem::path& from, const std::filesystem::path& to);
std::error_code remove_file(const std::filesystem::path& path);
std::error_code make_folder(const std::filesystem::path& dir, std::uint32_t mode);
std::error_code remove_folder(const std::filesystem::path& dir);
// Removes `path` and, when it is a folder, everything in it; links are removed, never followed.
// Goes on past entries it cannot remove and returns the first failure; a missing `path` is
// no failure.
std::error_code remove_tree(const std::filesystem::path& path);
std::error_code cut_to(const std::filesystem::path& path, std::uint64_t size);
std::error_code free_space(const std::filesystem::path& path, std::uint64_t& out);
bool entry_exists(const std::filesystem::path& path);
std::error_code set_mode(const std::filesystem::path& path, std::uint32_t mode);
std::error_code entry_info(const std::filesystem::path& path, bool follow_links, EntryInfo& out);
std::error_code list_folder(const std::filesystem::path& dir, std::vector<std::string>& names);

std::error_code open_folder(const std::filesystem::path& dir, File& out);
std::error_code open_folder_in(const File& parent, const std::string& name, bool create,
                               std::uint32_t mode, File& out);
std::error_code entry_info_in(const File& dir, const std::string& name, EntryInfo& out);
std::error_code list_folder_in(const File& dir, std::vector<std::string>& names);
std::error_code remove_in(const File& dir, const std::string& name, bool folder);
// Removes the entry `name` inside the open folder `dir` and, when it is a folder, everything in
// it, each folder opened from the one above it: a link anywhere is removed, never followed.
// Goes on past entries it cannot remove and returns the first failure; a missing entry is no
// failure.
std::error_code remove_tree_in(const File& dir, const std::string& name);

std::uint32_t process_id();

}  // namespace kr_sys::files
