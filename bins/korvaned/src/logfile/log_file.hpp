#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kr_core/result.hpp"
#include "kr_sys/files.hpp"

namespace korvaned::logfile {

using Instant = std::chrono::steady_clock::time_point;

// The writer of korvaned.log: appends whole lines, moves the file to korvaned.log.1 before a
// line would take it past the limit, and after a failed open or write leaves the disk alone
// for `retry_wait` (lines meanwhile go to standard error through the sink).
class LogFile {
 public:
  static constexpr std::uint64_t kLimit = 4'194'304;
  static constexpr std::chrono::seconds kRetryWait{5};
  static constexpr std::chrono::seconds kRotateRetryWait{60};

  explicit LogFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens the file for appending, creating it and its folders; the error text names the
  // folder or file and the system's words.
  kr_core::Status<std::string> open(Instant now = std::chrono::steady_clock::now());

  // Lets the next line try the file at once (after the first open at start failed).
  void retry_now() { retry_at_.reset(); }

  const std::filesystem::path& path() const { return path_; }
  bool is_open() const { return file_.is_open(); }
  std::uint64_t written() const { return written_; }

 private:
  friend kr_core::Status<std::string> write_line(LogFile&, std::string_view, Instant);
  void close();

  std::filesystem::path path_;
  kr_sys::files::File file_;
  std::optional<Instant> retry_at_;
  std::optional<Instant> rotate_retry_at_;
  std::uint64_t written_ = 0;
  std::uint64_t limit_ = kLimit;
  bool broken_line_ = false;
};

// Writes one line (without its line break) in exactly one attempt.
kr_core::Status<std::string> write_line(LogFile& file, std::string_view line,
                                        Instant now = std::chrono::steady_clock::now());

// "2026-03-09T07:05:03.042Z" for a time in milliseconds since 1970-01-01 UTC; earlier times
// read as 1970-01-01T00:00:00.000Z. The char form writes exactly 24 bytes and allocates
// nothing, so the crash handler can use it.
inline constexpr std::size_t kTimestampLength = 24;
void format_utc_timestamp(std::int64_t unix_ms, char out[kTimestampLength]);
std::string utc_timestamp(std::int64_t unix_ms);

// Milliseconds since 1970-01-01 UTC from the platform's wall clock.
std::int64_t unix_ms_now();

}  // namespace korvaned::logfile
