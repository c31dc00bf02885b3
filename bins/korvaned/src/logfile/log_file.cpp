#include "logfile/log_file.hpp"

#include <cstring>
#include <system_error>

#include "kr_sys/clock.hpp"

namespace korvaned::logfile {
namespace {

namespace files = kr_sys::files;

// The log names computers, addresses and activity: it is the user's alone.
constexpr std::uint32_t kLogFileMode = 0600;
constexpr std::uint32_t kLogFolderMode = 0700;

}  // namespace

LogFile::~LogFile() {
  close();
}

void LogFile::close() {
  file_.close();
}

kr_core::Status<std::string> LogFile::open(Instant now) {
  close();
  const std::filesystem::path folder = path_.parent_path();
  if (!folder.empty()) {
    if (std::error_code ec = files::create_folders(folder, kLogFolderMode)) {
      retry_at_ = now + kRetryWait;
      return kr_core::Err{folder.string() + ": " + ec.message()};
    }
  }
  if (auto failed = files::open_append(path_, kLogFileMode, file_)) {
    retry_at_ = now + kRetryWait;
    return kr_core::Err{failed.message()};
  }
  files::FileInfo info;
  written_ = files::info(file_, info) ? 0 : info.size;
  retry_at_.reset();
  return kr_core::kOk;
}

kr_core::Status<std::string> write_line(LogFile& f, std::string_view line, Instant now) {
  if (!f.file_.is_open()) {
    if (f.retry_at_ && now < *f.retry_at_) {
      return kr_core::Err{std::string("the log file is to be tried again later")};
    }
    if (auto opened = f.open(now); !opened) return opened;
  }
  std::string bytes;
  bytes.reserve(line.size() + 2);
  if (f.broken_line_) bytes += '\n';
  bytes += line;
  bytes += '\n';

  const bool may_rotate = !f.rotate_retry_at_ || now >= *f.rotate_retry_at_;
  if (f.written_ > 0 && f.written_ + bytes.size() > f.limit_ && may_rotate) {
    f.close();
    std::filesystem::path rotated = f.path_;
    rotated += ".1";
    if (files::rename_replace(f.path_, rotated)) {
      // Could not move it aside: start the file empty instead, or hold off rotating.
      if (files::truncate_existing(f.path_)) f.rotate_retry_at_ = now + LogFile::kRotateRetryWait;
    }
    f.written_ = 0;
    if (auto opened = f.open(now); !opened) return opened;
  }

  if (auto failed = files::write_all(
          f.file_, std::as_bytes(std::span<const char>(bytes.data(), bytes.size())))) {
    f.close();
    f.broken_line_ = true;
    f.retry_at_ = now + LogFile::kRetryWait;
    return kr_core::Err{failed.message()};
  }
  f.written_ += bytes.size();
  f.broken_line_ = false;
  return kr_core::kOk;
}

void format_utc_timestamp(std::int64_t unix_ms, char out[kTimestampLength]) {
  if (unix_ms < 0) unix_ms = 0;
  const std::int64_t secs = unix_ms / 1000;
  const int ms = static_cast<int>(unix_ms % 1000);
  std::int64_t days = secs / 86400;
  const int sod = static_cast<int>(secs % 86400);
  // Civil date from days since 1970-01-01, over 400-year eras of 146097 days.
  days += 719468;
  const std::int64_t era = days / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t year = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  if (month <= 2) ++year;
  auto put = [](char* at, std::int64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) {
      at[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
  };
  put(out, year, 4);
  out[4] = '-';
  put(out + 5, month, 2);
  out[7] = '-';
  put(out + 8, day, 2);
  out[10] = 'T';
  put(out + 11, sod / 3600, 2);
  out[13] = ':';
  put(out + 14, sod / 60 % 60, 2);
  out[16] = ':';
  put(out + 17, sod % 60, 2);
  out[19] = '.';
  put(out + 20, ms, 3);
  out[23] = 'Z';
}

std::string utc_timestamp(std::int64_t unix_ms) {
  char buf[kTimestampLength];
  format_utc_timestamp(unix_ms, buf);
  return std::string(buf, kTimestampLength);
}

std::int64_t unix_ms_now() {
  return kr_sys::unix_ms_now();
}

}  // namespace korvaned::logfile
