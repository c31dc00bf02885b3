#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <string_view>

#include "kr_sys/files.hpp"
#include "linux/linux_backends.hpp"

namespace kr_sys::linux_os {
namespace {

using files::File;
using Path = std::filesystem::path;

std::error_code last_error() {
  return {errno, std::system_category()};
}

using Kind = files::EntryInfo::Kind;

void describe(const struct stat& st, files::EntryInfo& out) {
  out.kind = S_ISREG(st.st_mode)   ? Kind::file
             : S_ISDIR(st.st_mode) ? Kind::folder
             : S_ISLNK(st.st_mode) ? Kind::link
                                   : Kind::other;
  out.owner = static_cast<std::uint32_t>(st.st_uid);
  out.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  out.size = static_cast<std::uint64_t>(st.st_size);
  // toward zero: a time just before 1970 has a negative tv_sec and a positive tv_nsec
  out.mtime = st.st_mtim.tv_sec;
  if (out.mtime < 0 && st.st_mtim.tv_nsec > 0) ++out.mtime;
  // Held at the counter's ends beyond the years 1677 and 2262.
  constexpr std::int64_t kNs = 1'000'000'000;
  constexpr std::int64_t kMaxSec = std::numeric_limits<std::int64_t>::max() / kNs - 1;
  const std::int64_t sec = st.st_mtim.tv_sec;
  out.mtime_ns = sec > kMaxSec    ? std::numeric_limits<std::int64_t>::max()
                 : sec < -kMaxSec ? std::numeric_limits<std::int64_t>::min()
                                  : sec * kNs + static_cast<std::int64_t>(st.st_mtim.tv_nsec);
}

// Reads the names of an opened folder's entries and closes it.
std::error_code read_names(DIR* d, std::vector<std::string>& names) {
  names.clear();
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int failed = errno;
  ::closedir(d);
  if (failed != 0) return {failed, std::system_category()};
  return {};
}

// One entry's name inside a folder: no slash, not "." or "..".
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

class LinuxFiles final : public Files {
 public:
  std::error_code create_folders(const Path& dir, std::uint32_t mode) override {
    if (dir.empty()) return {};
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return {};
      return std::make_error_code(std::errc::not_a_directory);
    }
    if (errno != ENOENT) return last_error();
    const Path parent = dir.parent_path();
    if (!parent.empty() && parent != dir) {
      if (auto ec = create_folders(parent, mode)) return ec;
    }
    if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      return last_error();
    }
    return {};
  }

  std::error_code open_read_write(const Path& path, std::uint32_t mode, File& out) override {
    return open_with(path, O_RDWR | O_CREAT, mode, out);
  }
  std::error_code create_new(const Path& path, std::uint32_t mode, File& out) override {
    return open_with(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode, out);
  }
  std::error_code open_read(const Path& path, File& out) override {
    return open_with(path, O_RDONLY, 0, out);
  }
  std::error_code open_for_sending(const Path& path, File& out, files::FileInfo& info) override {
    File file;
    if (auto ec = open_with(path, O_RDONLY | O_NONBLOCK, 0, file)) return ec;
    struct stat st;
    if (::fstat(file.handle(), &st) != 0) return last_error();
    if (!S_ISREG(st.st_mode)) return files::not_a_regular_file();
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    info.owner = static_cast<std::uint32_t>(st.st_uid);
    out = std::move(file);
    return {};
  }
  std::error_code open_append(const Path& path, std::uint32_t mode, File& out) override {
    return open_with(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, mode, out);
  }
  std::error_code truncate_existing(const Path& path) override {
    File file;
    return open_with(path, O_WRONLY | O_TRUNC | O_NOFOLLOW, 0, file);
  }

  std::error_code lock_exclusive(const File& file) override {
    while (::flock(file.handle(), LOCK_EX) != 0) {
      if (errno != EINTR) return last_error();
    }
    return {};
  }
  std::error_code try_lock_exclusive(const File& file) override {
    while (::flock(file.handle(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return std::make_error_code(std::errc::operation_would_block);
      if (errno != EINTR) return last_error();
    }
    return {};
  }

  std::error_code info(const File& file, files::FileInfo& out) override {
    struct stat st;
    if (::fstat(file.handle(), &st) != 0) return last_error();
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    out.owner = static_cast<std::uint32_t>(st.st_uid);
    return {};
  }

  std::error_code read_some(const File& file, std::span<std::byte> buf, std::size_t& got) override {
    ssize_t n;
    do {
      n = ::read(file.handle(), buf.data(), buf.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return last_error();
    got = static_cast<std::size_t>(n);
    return {};
  }

  std::error_code read_at(const File& file, std::span<std::byte> buf, std::uint64_t offset,
                          std::size_t& got) override {
    ssize_t n;
    do {
      n = ::pread(file.handle(), buf.data(), buf.size(), static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return last_error();
    got = static_cast<std::size_t>(n);
    return {};
  }

  std::error_code write_some(const File& file, std::span<const std::byte> bytes,
                             std::size_t& put) override {
    ssize_t n;
    do {
      n = ::write(file.handle(), bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return last_error();
    put = static_cast<std::size_t>(n);
    return {};
  }

  std::error_code sync(const File& file) override {
    if (::fsync(file.handle()) != 0) return last_error();
    return {};
  }

  std::error_code start_writeback(const File& file, std::uint64_t offset,
                                  std::uint64_t length) override {
    if (::sync_file_range(file.handle(), static_cast<off64_t>(offset), static_cast<off64_t>(length),
                          SYNC_FILE_RANGE_WRITE) != 0) {
      return last_error();
    }
    return {};
  }

  std::error_code sync_folder(const Path& dir) override {
    File folder;
    if (auto ec = open_with(dir, O_RDONLY | O_DIRECTORY, 0, folder)) return ec;
    return sync(folder);
  }

  std::error_code sync_volume(const Path& path) override {
    File any;
    if (auto ec = open_with(path, O_RDONLY | O_DIRECTORY, 0, any)) return ec;
    if (::syncfs(any.handle()) != 0) return last_error();
    return {};
  }

  std::error_code set_attribute(const File& file, const std::string& name,
                                std::span<const std::byte> value) override {
    if (::fsetxattr(file.handle(), name.c_str(), value.data(), value.size(), 0) != 0) {
      if (errno == EOPNOTSUPP) return std::make_error_code(std::errc::operation_not_supported);
      return last_error();
    }
    return {};
  }

  std::error_code set_modified(const File& file, std::int64_t seconds) override {
    if (seconds < std::numeric_limits<time_t>::min() ||
        seconds > std::numeric_limits<time_t>::max()) {
      return std::make_error_code(std::errc::value_too_large);
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = 0;
    if (::futimens(file.handle(), times) != 0) return last_error();
    return {};
  }

  std::error_code rename_replace(const Path& from, const Path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
  }

  std::error_code rename_exclusive(const Path& from, const Path& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      return {};
    }
    // A kernel without renameat2 counts as a file system without the flag.
    if (errno == ENOSYS) return std::make_error_code(std::errc::invalid_argument);
    return last_error();
  }

  std::error_code hard_link(const Path& from, const Path& to) override {
    if (::link(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
  }

  std::error_code make_folder(const Path& dir, std::uint32_t mode) override {
    if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0) return last_error();
    return {};
  }

  std::error_code remove_folder(const Path& dir) override {
    if (::rmdir(dir.c_str()) != 0) return last_error();
    return {};
  }

  std::error_code cut_to(const Path& path, std::uint64_t size) override {
    if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
      return std::make_error_code(std::errc::file_too_large);
    }
    File file;
    if (auto ec = open_with(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK, 0, file)) return ec;
    struct stat st;
    if (::fstat(file.handle(), &st) != 0) return last_error();
    if (!S_ISREG(st.st_mode)) return files::not_a_regular_file();
    while (::ftruncate(file.handle(), static_cast<off_t>(size)) != 0) {
      if (errno != EINTR) return last_error();
    }
    return {};
  }

  std::error_code free_space(const Path& path, std::uint64_t& out) override {
    struct statvfs st;
    if (::statvfs(path.c_str(), &st) != 0) return last_error();
    const std::uint64_t blocks = st.f_bavail;
    const std::uint64_t size = st.f_frsize;
    // More free bytes than 64 bits count read as the largest count.
    out = size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / size
              ? std::numeric_limits<std::uint64_t>::max()
              : blocks * size;
    return {};
  }

  std::error_code remove_file(const Path& path) override {
    if (::unlink(path.c_str()) != 0) return last_error();
    return {};
  }

  bool entry_exists(const Path& path) override {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }

  std::error_code set_mode(const Path& path, std::uint32_t mode) override {
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return last_error();
    return {};
  }

  std::error_code entry_info(const Path& path, bool follow_links, files::EntryInfo& out) override {
    struct stat st;
    if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
      return last_error();
    }
    describe(st, out);
    return {};
  }

  std::error_code list_folder(const Path& dir, std::vector<std::string>& names) override {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return last_error();
    return read_names(d, names);
  }

  std::error_code open_folder(const Path& dir, File& out) override {
    return open_with(dir, O_RDONLY | O_DIRECTORY, 0, out);
  }

  std::error_code open_folder_in(const File& parent, const std::string& name, bool create,
                                 std::uint32_t mode, File& out) override {
    if (!plain_name(name)) return std::make_error_code(std::errc::invalid_argument);
    if (create && ::mkdirat(parent.handle(), name.c_str(), static_cast<mode_t>(mode)) != 0 &&
        errno != EEXIST) {
      return last_error();
    }
    int fd;
    do {
      fd = ::openat(parent.handle(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
      return errno == ELOOP ? std::make_error_code(std::errc::not_a_directory) : last_error();
    out = File(*this, fd);
    return {};
  }

  std::error_code entry_info_in(const File& dir, const std::string& name,
                                files::EntryInfo& out) override {
    if (!plain_name(name)) return std::make_error_code(std::errc::invalid_argument);
    struct stat st;
    if (::fstatat(dir.handle(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
    describe(st, out);
    return {};
  }

  std::error_code list_folder_in(const File& dir, std::vector<std::string>& names) override {
    // A listing of its own: the folder's open stays where it was.
    int fd;
    do {
      fd = ::openat(dir.handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error();
    DIR* d = ::fdopendir(fd);
    if (!d) {
      const std::error_code ec = last_error();
      ::close(fd);
      return ec;
    }
    return read_names(d, names);
  }

  std::error_code remove_in(const File& dir, const std::string& name, bool folder) override {
    if (!plain_name(name)) return std::make_error_code(std::errc::invalid_argument);
    if (::unlinkat(dir.handle(), name.c_str(), folder ? AT_REMOVEDIR : 0) != 0) {
      return last_error();
    }
    return {};
  }

  void close(int handle) override { ::close(handle); }

 private:
  std::error_code open_with(const Path& path, int flags, std::uint32_t mode, File& out) {
    int fd;
    do {
      fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error();
    out = File(*this, fd);
    return {};
  }
};

}  // namespace

Files& files() {
  // Never destroyed: threads the process does not join may use it until the very end.
  static LinuxFiles* const one = new LinuxFiles;
  return *one;
}

}  // namespace kr_sys::linux_os
