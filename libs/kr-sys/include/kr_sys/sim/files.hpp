#pragma once

// Files kept in memory: folders, files with their bytes and permission bits, opens with their
// own position, and locks that exclude other opens (a waiting lock waits for the holder's
// close, as on Linux). Paths are taken as absolute; "/" exists from the start. Everything
// belongs to user 1000, the simulated process's user; there are no links.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kr_sys/files.hpp"

namespace kr_sys::sim {

class SimFiles final : public Files {
 public:
  SimFiles();

  std::error_code create_folders(const Path& dir, std::uint32_t mode) override;
  std::error_code open_read_write(const Path& path, std::uint32_t mode, File& out) override;
  std::error_code create_new(const Path& path, std::uint32_t mode, File& out) override;
  std::error_code open_read(const Path& path, File& out) override;
  std::error_code open_for_sending(const Path& path, File& out, files::FileInfo& info) override;
  std::error_code open_append(const Path& path, std::uint32_t mode, File& out) override;
  std::error_code truncate_existing(const Path& path) override;
  std::error_code lock_exclusive(const File& file) override;
  std::error_code try_lock_exclusive(const File& file) override;
  std::error_code info(const File& file, files::FileInfo& out) override;
  std::error_code read_some(const File& file, std::span<std::byte> buf, std::size_t& got) override;
  std::error_code read_at(const File& file, std::span<std::byte> buf, std::uint64_t offset,
                          std::size_t& got) override;
  std::error_code write_some(const File& file, std::span<const std::byte> bytes,
                             std::size_t& put) override;
  std::error_code sync(const File& file) override;
  std::error_code start_writeback(const File& file, std::uint64_t offset,
                                  std::uint64_t length) override;
  std::error_code sync_folder(const Path& dir) override;
  std::error_code sync_volume(const Path& path) override;
  std::error_code set_attribute(const File& file, const std::string& name,
                                std::span<const std::byte> value) override;
  std::error_code set_modified(const File& file, std::int64_t seconds) override;
  std::error_code rename_replace(const Path& from, const Path& to) override;
  std::error_code rename_exclusive(const Path& from, const Path& to) override;
  std::error_code hard_link(const Path& from, const Path& to) override;
  std::error_code remove_file(const Path& path) override;
  std::error_code make_folder(const Path& dir, std::uint32_t mode) override;
  std::error_code remove_folder(const Path& dir) override;
  std::error_code cut_to(const Path& path, std::uint64_t size) override;
  std::error_code free_space(const Path& path, std::uint64_t& out) override;
  bool entry_exists(const Path& path) override;
  std::error_code set_mode(const Path& path, std::uint32_t mode) override;
  std::error_code entry_info(const Path& path, bool follow_links, files::EntryInfo& out) override;
  std::error_code list_folder(const Path& dir, std::vector<std::string>& names) override;
  // An open folder keeps the path it was opened by: what is done inside it goes there.
  std::error_code open_folder(const Path& dir, File& out) override;
  std::error_code open_folder_in(const File& parent, const std::string& name, bool create,
                                 std::uint32_t mode, File& out) override;
  std::error_code entry_info_in(const File& dir, const std::string& name,
                                files::EntryInfo& out) override;
  std::error_code list_folder_in(const File& dir, std::vector<std::string>& names) override;
  std::error_code remove_in(const File& dir, const std::string& name, bool folder) override;
  void close(int handle) override;

  // For tests: a file's bytes, an entry's permission bits, and whether it is a folder.
  std::optional<std::string> contents(const Path& path) const;
  std::optional<std::uint32_t> mode(const Path& path) const;
  bool is_folder(const Path& path) const;
  // For tests: a file system without the one-step rename that refuses a taken name
  // (rename_exclusive then fails with invalid_argument, as such a file system does).
  void refuse_exclusive_rename(bool refuse);
  // For tests: what free_space answers (every path of the simulated volume).
  void set_free_space(std::uint64_t bytes);
  // For tests: a file system that keeps no user attributes (set_attribute then fails with
  // operation_not_supported, as such a file system does).
  void refuse_attributes(bool refuse);
  // For tests: a disk on which every flush of a file fails with `ec` (none: flushes work).
  void fail_file_syncs(std::error_code ec);
  // For tests: whether every byte written to the file was flushed since (by a sync of the file
  // or of the volume): what a crash would keep. None when there is no such file.
  std::optional<bool> flushed(const Path& path) const;
  // For tests: a file's user attribute, none when it has none of that name.
  std::optional<std::string> attribute(const Path& path, const std::string& name) const;

 private:
  struct Node {
    bool folder = false;
    std::uint32_t mode = 0;
    std::vector<std::byte> bytes;
    bool unflushed = false;  // written since its last flush
    int locked_by = -1;      // the open holding the lock
    std::int64_t mtime = 0;
    std::map<std::string, std::string> attributes;
  };
  struct Open {
    std::shared_ptr<Node> node;
    std::size_t position = 0;
    bool read = false;
    bool write = false;
    bool append = false;
    std::string folder;  // an open folder's path, for what is done inside it
  };

  std::error_code open_file(const Path& path, bool create, bool exclusive, bool truncate,
                            std::uint32_t mode, Open how, File& out);
  std::error_code open_locked(const Path& path, bool create, bool exclusive, bool truncate,
                              std::uint32_t mode, Open how, int& handle);
  std::error_code rename_locked(const std::string& src, const std::string& dst, bool replace);
  std::error_code parent_ready(const std::string& key) const;
  // The path of the entry `name` inside the open folder `dir`.
  std::error_code path_in(const File& dir, const std::string& name, Path& out);
  Open* find_open(const File& file);

  mutable std::mutex mutex_;
  std::condition_variable unlocked_;
  std::map<std::string, std::shared_ptr<Node>> nodes_;  // by normalised absolute path
  std::map<int, Open> opens_;
  int next_handle_ = 3;
  bool refuse_exclusive_ = false;
  bool refuse_attributes_ = false;
  std::error_code sync_error_;
  std::uint64_t free_bytes_ = std::uint64_t{1} << 40;
};

}  // namespace kr_sys::sim
