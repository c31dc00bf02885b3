#include "logfile/internal_error.hpp"

#include <cstring>
#include <string>

#include "kr_crash/crash_hook.hpp"
#include "kr_sys/fatal.hpp"
#include "logfile/log_file.hpp"

// The log line runs on a thread that is stopping, possibly inside a fatal-signal handler: it
// uses only the layer's async-signal-safe calls and fixed buffers, never the heap or a lock.

namespace korvaned::logfile {
namespace {

constexpr std::size_t kPathMax = 4096;
namespace fatal = kr_sys::fatal;

struct LogState {
  char log_path[kPathMax] = {};
  bool echo = false;
};
LogState g_log;  // written once at installation, read-only afterwards
char g_line[8 * 1024];

// Appends to a fixed buffer, dropping what does not fit.
struct Line {
  std::size_t len = 0;
  void put(std::string_view s) {
    const std::size_t n = len + s.size() <= sizeof g_line ? s.size() : sizeof g_line - len;
    std::memcpy(g_line + len, s.data(), n);
    len += n;
  }
};

void log_error_line(std::string_view where, std::string_view what, bool has_what) {
  Line line;
  char ts[kTimestampLength];
  format_utc_timestamp(fatal::unix_ms(), ts);
  line.put(std::string_view(ts, kTimestampLength));
  line.put(" ERROR korvaned stopped on an internal error: internal error at ");
  line.put(where);
  if (has_what) {
    line.put(":\n");
    line.put(what);
  }
  line.put(
      ". The other computer lets go of what this one sent it within 1.5 s; a key the other "
      "computer was typing here may stay down until you press and release it once. Please "
      "report this line with the log around it.\n");
  const int fd = g_log.log_path[0] ? fatal::open_append(g_log.log_path) : -1;
  if (fd >= 0) {
    (void)fatal::write_all(fd, g_line, line.len);
    fatal::close(fd);
  }
  if (fd < 0 || g_log.echo) fatal::write_stderr(g_line, line.len);
}

}  // namespace

void install_internal_error_hook(const std::filesystem::path& log_file, bool echo) {
  const std::string text = log_file.string();
  if (text.size() < kPathMax) std::memcpy(g_log.log_path, text.c_str(), text.size() + 1);
  g_log.echo = echo;
  kr_crash::install_hook(log_file.parent_path(), "korvaned", log_error_line);
}

void internal_error(std::string_view message, std::source_location where) {
  kr_crash::internal_error(message, where);
}

}  // namespace korvaned::logfile
