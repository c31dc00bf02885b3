#include "kr_files/source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace kr_files::source {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// One read at `at`; -1 with errno on failure (EINTR is retried).
ssize_t read_at(int fd, std::uint8_t* into, std::size_t len, std::uint64_t at) {
  for (;;) {
    ssize_t n = ::pread(fd, into, len, static_cast<off_t>(at));
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

void read_file(const std::filesystem::path& path, std::uint64_t size, std::uint64_t start,
               kr_rt::Sender<SourceMessage> out) {
  const std::string shown = path.string();
  auto cannot_read = [&](int err) {
    // the last message: a reader that has gone no longer needs it
    (void)out.send(Failed{shown + " cannot be read: " + std::generic_category().message(err)});
  };
  auto shorter = [&] {
    (void)out.send(Failed{shown + " got shorter while it was being sent: send it again"});
  };

  // O_NONBLOCK: a FIFO put in place of the file must not hold a pool thread on open
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return cannot_read(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return cannot_read(errno);
  if (!S_ISREG(st.st_mode)) {
    (void)out.send(Failed{shown + " cannot be read: it is not a regular file"});
    return;
  }

  Sha256 sha;
  const std::uint64_t prefix = std::min(start, size);
  std::uint64_t at = 0;
  if (prefix > 0) {
    std::vector<std::uint8_t> buf(std::min<std::uint64_t>(prefix, kChunk));
    while (at < prefix) {
      auto want = static_cast<std::size_t>(std::min<std::uint64_t>(prefix - at, kChunk));
      ssize_t n = read_at(fd.get(), buf.data(), want, at);
      if (n < 0) return cannot_read(errno);
      if (n == 0) return shorter();
      sha.update({buf.data(), static_cast<std::size_t>(n)});
      at += static_cast<std::uint64_t>(n);
    }
  }
  while (at < size) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, kChunk));
    std::vector<std::uint8_t> buf(kChunk);
    ssize_t n = read_at(fd.get(), buf.data(), want, at);
    if (n < 0) return cannot_read(errno);
    if (n == 0) return shorter();
    buf.resize(static_cast<std::size_t>(n));
    sha.update(buf);
    at += static_cast<std::uint64_t>(n);
    if (!out.send(Data{std::move(buf)}).ok()) return;  // the task has gone
  }
  (void)out.send(Digest{sha.finish()});
}

}  // namespace kr_files::source
