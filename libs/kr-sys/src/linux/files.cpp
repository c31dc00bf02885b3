#include "kr_sys/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

namespace kr_sys::files {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

std::error_code open_with(const std::filesystem::path& path, int flags, std::uint32_t mode,
                          File& out) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_error();
  out = File(fd);
  return {};
}

}  // namespace

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

int File::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void File::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::error_code create_folders(const std::filesystem::path& dir, std::uint32_t mode) {
  if (dir.empty()) return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::make_error_code(std::errc::not_a_directory);
  }
  if (errno != ENOENT) return last_error();
  std::filesystem::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto ec = create_folders(parent, mode)) return ec;
  }
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    return last_error();
  }
  return {};
}

std::error_code open_read_write(const std::filesystem::path& path, std::uint32_t mode, File& out) {
  return open_with(path, O_RDWR | O_CREAT, mode, out);
}

std::error_code create_new(const std::filesystem::path& path, std::uint32_t mode, File& out) {
  return open_with(path, O_WRONLY | O_CREAT | O_EXCL, mode, out);
}

std::error_code open_read(const std::filesystem::path& path, File& out) {
  return open_with(path, O_RDONLY, 0, out);
}

std::error_code lock_exclusive(const File& file) {
  while (::flock(file.fd(), LOCK_EX) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

std::error_code info(const File& file, FileInfo& out) {
  struct stat st;
  if (::fstat(file.fd(), &st) != 0) return last_error();
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  return {};
}

std::error_code read_some(const File& file, std::span<std::byte> buf, std::size_t& got) {
  ssize_t n;
  do {
    n = ::read(file.fd(), buf.data(), buf.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return last_error();
  got = static_cast<std::size_t>(n);
  return {};
}

std::error_code write_some(const File& file, std::span<const std::byte> bytes, std::size_t& put) {
  ssize_t n;
  do {
    n = ::write(file.fd(), bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return last_error();
  put = static_cast<std::size_t>(n);
  return {};
}

std::error_code sync(const File& file) {
  if (::fsync(file.fd()) != 0) return last_error();
  return {};
}

std::error_code sync_folder(const std::filesystem::path& dir) {
  File folder;
  if (auto ec = open_with(dir, O_RDONLY | O_DIRECTORY, 0, folder)) return ec;
  return sync(folder);
}

std::error_code rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

std::error_code rename_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  // A file system without RENAME_NOREPLACE: a hard link also refuses an existing name.
  if (::link(from.c_str(), to.c_str()) != 0) return last_error();
  if (::unlink(from.c_str()) != 0) {
    auto ec = last_error();
    ::unlink(to.c_str());
    return ec;
  }
  return {};
}

std::error_code remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

bool entry_exists(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::uint32_t process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

}  // namespace kr_sys::files
