#include "kr_files/source.hpp"

#include <algorithm>
#include <cstddef>
#include <span>
#include <system_error>

#include "kr_sys/files.hpp"

namespace kr_files::source {

namespace {

// One read at `at` into `into`.
std::error_code read_at(const kr_sys::files::File& file, std::uint8_t* into, std::size_t len,
                        std::uint64_t at, std::size_t& got) {
  return kr_sys::files::read_at(file, std::as_writable_bytes(std::span(into, len)), at, got);
}

}  // namespace

void read_file(const std::filesystem::path& path, std::uint64_t size, std::uint64_t start,
               kr_rt::Sender<SourceMessage> out) {
  const std::string shown = path.string();
  auto cannot_read = [&](std::error_code ec) {
    // the last message: a reader that has gone no longer needs it
    (void)out.send(
        Failed{shown + " cannot be read: " + std::generic_category().message(ec.value())});
  };
  auto shorter = [&] {
    (void)out.send(Failed{shown + " got shorter while it was being sent: send it again"});
  };

  // opened without blocking: a FIFO put in place of the file must not hold a pool thread
  kr_sys::files::File file;
  kr_sys::files::FileInfo info;
  if (auto ec = kr_sys::files::open_for_sending(path, file, info)) {
    if (ec == kr_sys::files::not_a_regular_file()) {
      (void)out.send(Failed{shown + " cannot be read: it is not a regular file"});
      return;
    }
    return cannot_read(ec);
  }

  Sha256 sha;
  const std::uint64_t prefix = std::min(start, size);
  std::uint64_t at = 0;
  if (prefix > 0) {
    std::vector<std::uint8_t> buf(std::min<std::uint64_t>(prefix, kChunk));
    while (at < prefix) {
      auto want = static_cast<std::size_t>(std::min<std::uint64_t>(prefix - at, kChunk));
      std::size_t n = 0;
      if (auto ec = read_at(file, buf.data(), want, at, n)) return cannot_read(ec);
      if (n == 0) return shorter();
      sha.update({buf.data(), n});
      at += n;
    }
  }
  while (at < size) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, kChunk));
    std::vector<std::uint8_t> buf(want);  // no larger than what is left: small files are many
    std::size_t n = 0;
    if (auto ec = read_at(file, buf.data(), want, at, n)) return cannot_read(ec);
    if (n == 0) return shorter();
    buf.resize(n);
    sha.update(buf);
    at += n;
    if (!out.send(Data{std::move(buf)}).ok()) return;  // the task has gone
  }
  (void)out.send(Digest{sha.finish()});
}

}  // namespace kr_files::source
