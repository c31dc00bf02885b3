// The writer of one received file: the bytes go into "{index}.part" in the staging folder, the
// whole file is checked against the sender's digest, marked as coming from the other computer
// and given its offered time. Checked files are flushed (one by one when few, else with one
// flush of their volume) and only then kept as "{index}.ok": an ".ok" file is always on the
// disk, so a crash never leaves one whose bytes were lost.

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "files/recv.hpp"
#include "kr_files/sha256.hpp"
#include "kr_rt/named_thread.hpp"
#include "kr_sys/files.hpp"

namespace korvaned::files::recv {

namespace {

namespace sysfiles = kr_sys::files;
using kr_files::stage::FileError;

// Part files take the usual file mode less the umask; the sender's mode is not carried.
constexpr std::uint32_t kPartMode = 0666;
// Bytes written between two starts of their write to the disk: the disk writes a large file as
// it comes, rather than all of it at the next flush.
constexpr std::uint64_t kWritebackEvery = 8 << 20;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kSince1601 = 11'644'473'600;

std::string failed_at(std::string_view what, const std::filesystem::path& path,
                      std::error_code ec) {
  return fmt::format(fmt::runtime(what), path.string()) + ": " + ec.message();
}

// Feeds the first `first` bytes of the part file to `hash`; false with the bytes read when the
// file ends before them.
kr_core::Status<std::string> hash_prefix(const std::filesystem::path& part, std::uint64_t first,
                                         const std::string& item, kr_files::Sha256& hash) {
  sysfiles::File in;
  if (auto ec = sysfiles::open_read(part, in))
    return kr_core::Err(failed_at("{} cannot be opened", part, ec));
  std::vector<std::byte> buf(kPiece);
  std::uint64_t read = 0;
  while (read < first) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, first - read));
    std::size_t got = 0;
    if (auto ec = sysfiles::read_at(in, std::span(buf).first(want), read, got)) {
      return kr_core::Err(failed_at("{} cannot be read", part, ec));
    }
    if (got == 0) return kr_core::Err(FileError::wrong_start(item, first, read).text());
    hash.update({reinterpret_cast<const std::uint8_t*>(buf.data()), got});
    read += got;
  }
  return kr_core::kOk;
}

// Takes a file being written to the disk on the way: every kWritebackEvery bytes it starts their
// writing, and every kFlushEvery bytes it flushes the file on a thread of its own while the
// writer goes on. A flush also empties the disk's own cache, which some disks take long over
// (half a second a GiB after the writing was done on the one measured): done along the way, the
// file is on the disk soon after its last byte came. The flush at the end (keep_checked) still
// says whether the bytes are on the disk; an error a flush met here fails the file too.
class FlushBehind {
 public:
  // `file` holds `first` bytes already.
  FlushBehind(const sysfiles::File& file, std::uint64_t first)
      : file_(file), started_to_(first), asked_(first) {}
  FlushBehind(const FlushBehind&) = delete;
  FlushBehind& operator=(const FlushBehind&) = delete;
  ~FlushBehind() { (void)finish(); }

  // The file holds `end` bytes now. A flush already under way is not waited for: the next one
  // starts when it ends and covers all that was written by then.
  void wrote(std::uint64_t end) {
    // Only a head start: a flush is what says whether the bytes are on the disk.
    if (end - started_to_ >= kWritebackEvery) {
      (void)sysfiles::start_writeback(file_, started_to_, end - started_to_);
      started_to_ = end;
    }
    if (end - asked_ < kFlushEvery) return;
    asked_ = end;
    std::lock_guard hold(mu_);
    if (!started_) {
      started_ = true;
      auto t = kr_rt::spawn_named("korvaned-file-flush", [this] { run(); });
      // No thread left: the flush at the end does it all.
      if (!t.ok()) return;
      thread_ = std::move(t).value();
    }
    pending_ = true;
    wake_.notify_one();
  }

  // Waits for the flushes asked so far; the first error one met.
  std::error_code finish() {
    {
      std::lock_guard hold(mu_);
      stop_ = true;
      wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
    return error_;
  }

 private:
  void run() {
    std::unique_lock hold(mu_);
    for (;;) {
      wake_.wait(hold, [this] { return stop_ || pending_; });
      if (!pending_) return;
      pending_ = false;
      hold.unlock();
      const std::error_code ec = sysfiles::sync(file_);
      hold.lock();
      if (ec && !error_) error_ = ec;
    }
  }

  const sysfiles::File& file_;
  // The writer's alone: the file's length at the last start of writing, and at the last flush
  // asked.
  std::uint64_t started_to_, asked_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool started_ = false;
  bool pending_ = false;
  bool stop_ = false;
  std::error_code error_;
  std::thread thread_;
};

}  // namespace

std::string origin_mark(const kr_core::id::SeatId& sender) {
  return fmt::format("korvane://{}/", sender.fingerprint());
}

std::optional<std::int64_t> file_time(std::int64_t offered) {
  // Before the earliest time the sender's kind of file time holds: the start of 1970. The very
  // earliest would read as "no time" there, so it is left unset.
  if (offered < -kSince1601) return 0;
  if (offered == -kSince1601) return std::nullopt;
  return offered;
}

kr_core::Status<std::string> write_file(const kr_files::stage::Offer& offer,
                                        const std::filesystem::path& folder, std::mutex& stage_lock,
                                        std::uint32_t index, std::uint64_t first,
                                        std::string_view mark,
                                        kr_rt::Receiver<WriterMessage>& queue) {
  std::lock_guard hold(stage_lock);
  if (index >= offer.items.size() || offer.items[index].kind != kr_files::plan::ItemKind::file) {
    return kr_core::Err(fmt::format("file number {}: the offer has no such file", index));
  }
  const auto& item = offer.items[index];
  const std::filesystem::path part = folder / kr_files::stage::part_name(index);
  kr_files::Sha256 hash;
  sysfiles::File out;
  if (first == 0) {
    (void)sysfiles::remove_file(part);
    if (auto ec = sysfiles::create_new(part, kPartMode, out)) {
      return kr_core::Err(failed_at("{} cannot be made", part, ec));
    }
  } else {
    sysfiles::EntryInfo info;
    const std::uint64_t size = sysfiles::entry_info(part, false, info) ? 0 : info.size;
    if (size != first || first > item.size) {
      return kr_core::Err(FileError::wrong_start(item.path, first, size).text());
    }
    if (auto r = hash_prefix(part, first, item.path, hash); !r.ok()) return r;
    // Every write goes to the end, which is where the sender goes on from.
    if (auto ec = sysfiles::open_append(part, kPartMode, out)) {
      return kr_core::Err(failed_at("{} cannot be opened", part, ec));
    }
  }

  Digest digest{};
  std::uint64_t end = first;
  // Declared after `out`, so that it is done with the file before the file closes.
  FlushBehind flush_behind(out, first);
  for (;;) {
    std::optional<WriterMessage> msg = queue.recv();
    // Closed early: what was written stays for the next attempt.
    if (!msg) return kr_core::Err(std::string("the file's stream stopped"));
    if (auto* chunk = std::get_if<Chunk>(&*msg)) {
      if (auto ec = sysfiles::write_all(out, std::as_bytes(std::span(*chunk)))) {
        return kr_core::Err(failed_at("{} cannot be written", part, ec));
      }
      hash.update(*chunk);
      end += chunk->size();
      flush_behind.wrote(end);
      continue;
    }
    digest = std::get<Digest>(*msg);
    break;
  }
  if (auto ec = flush_behind.finish()) {
    return kr_core::Err(failed_at("{} cannot be written", part, ec));
  }
  if (hash.finish() != digest) {
    out.close();
    (void)sysfiles::remove_file(part);
    return kr_core::Err(FileError::hash_mismatch(item.path).text());
  }
  const std::string origin(mark);
  if (auto ec = sysfiles::set_attribute(out, std::string(kOriginAttribute),
                                        std::as_bytes(std::span(origin)));
      ec && ec != std::errc::operation_not_supported) {
    return kr_core::Err(fmt::format("{} cannot be marked as downloaded: {}",
                                    kr_files::plan::display_name(item.path), ec.message()));
  }
  // A time the file system cannot hold leaves the file its time of writing.
  if (auto at = file_time(item.mtime)) (void)sysfiles::set_modified(out, *at);
  // Kept as checked once flushed (keep_checked): a crash before then leaves a part file as
  // long as its item, which the next attempt cuts short and checks again.
  return kr_core::kOk;
}

kr_core::Status<std::string> keep_checked(const std::filesystem::path& folder,
                                          std::mutex& stage_lock,
                                          const std::vector<std::uint32_t>& checked) {
  if (checked.empty()) return kr_core::kOk;
  std::lock_guard hold(stage_lock);
  if (checked.size() <= kFlushEachUpTo) {
    for (const std::uint32_t index : checked) {
      const std::filesystem::path part = folder / kr_files::stage::part_name(index);
      sysfiles::File file;
      if (auto ec = sysfiles::open_read(part, file)) {
        return kr_core::Err(failed_at("{} cannot be kept", part, ec));
      }
      if (auto ec = sysfiles::sync(file)) {
        return kr_core::Err(failed_at("{} cannot be written", part, ec));
      }
    }
  } else if (auto ec = sysfiles::sync_volume(folder)) {
    return kr_core::Err(failed_at("{} cannot be written", folder, ec));
  }
  for (const std::uint32_t index : checked) {
    const std::filesystem::path part = folder / kr_files::stage::part_name(index);
    if (auto ec = sysfiles::rename_replace(part, folder / kr_files::stage::ok_name(index))) {
      return kr_core::Err(failed_at("{} cannot be kept", part, ec));
    }
  }
  return kr_core::kOk;
}

}  // namespace korvaned::files::recv
