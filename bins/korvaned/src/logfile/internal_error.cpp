#include "logfile/internal_error.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "kr_core/version.hpp"
#include "kr_rt/thread_name.hpp"
#include "kr_store/crash_files.hpp"
#include "logfile/log_file.hpp"

// Everything below runs on a thread that is stopping, possibly inside a fatal-signal handler:
// it uses only async-signal-safe system calls and fixed buffers, never the heap or a lock.

namespace korvaned::logfile {
namespace {

constexpr std::size_t kPathMax = 4096;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr std::size_t kKeep = 10;

struct HookState {
  char log_path[kPathMax] = {};
  char logs_dir[kPathMax] = {};
  bool has_logs = false;
  bool echo = false;
  std::terminate_handler previous_terminate = nullptr;
  struct sigaction previous[NSIG] = {};
};
HookState g_hook;  // written once at installation, read-only afterwards

// Fixed buffers for the one crash being written; a second failing thread at the same moment
// is covered by SA_RESETHAND (it ends at once with the default action).
char g_crash[kCrashLimit + 4096];
char g_trace[48 * 1024];
char g_line[8 * 1024];

// Appends to a fixed buffer, counting what did not fit so a cut can be detected.
struct Out {
  char* p;
  std::size_t cap;
  std::size_t len = 0;
  std::size_t total = 0;
  void put(std::string_view s) {
    total += s.size();
    const std::size_t n = len + s.size() <= cap ? s.size() : cap - len;
    std::memcpy(p + len, s.data(), n);
    len += n;
  }
  void put_u64(std::uint64_t v) {
    char d[24];
    int i = 24;
    do {
      d[--i] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    put(std::string_view(d + i, static_cast<std::size_t>(24 - i)));
  }
  void put_hex(std::uintptr_t v) {
    char d[20];
    int i = 20;
    do {
      d[--i] = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v);
    put("0x");
    put(std::string_view(d + i, static_cast<std::size_t>(20 - i)));
  }
};

void write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

bool write_whole_fd(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool make_folders(const char* path) {
  char buf[kPathMax];
  const std::size_t n = std::strlen(path);
  if (n == 0 || n >= kPathMax) return false;
  std::memcpy(buf, path, n + 1);
  for (std::size_t i = 1; i <= n; ++i) {
    if (buf[i] == '/' || buf[i] == '\0') {
      const char keep = buf[i];
      buf[i] = '\0';
      if (::mkdir(buf, 0777) != 0 && errno != EEXIST) return false;
      buf[i] = keep;
    }
  }
  return true;
}

std::int64_t now_unix_ms() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// The current thread's full name: "main" for the process's first thread, "(unnamed)" for a
// thread the program never named.
std::string_view thread_name() {
  if (::syscall(SYS_gettid) == ::getpid()) return "main";
  const std::string_view name = kr_rt::this_thread_name();
  return name.empty() ? std::string_view("(unnamed)") : name;
}

void log_error_line(std::string_view where, std::string_view what, bool has_what) {
  Out line{g_line, sizeof g_line};
  char ts[kTimestampLength];
  format_utc_timestamp(now_unix_ms(), ts);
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
  const int fd = g_hook.log_path[0] ? ::open(g_hook.log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666) : -1;
  if (fd >= 0) {
    write_all(fd, line.p, line.len);
    ::close(fd);
  }
  if (fd < 0 || g_hook.echo) write_all(STDERR_FILENO, line.p, line.len);
}

std::size_t capture_backtrace() {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  const int fd = static_cast<int>(::syscall(SYS_memfd_create, "korvaned-trace", 0));
  if (fd < 0) return 0;
  ::backtrace_symbols_fd(frames, n, fd);
  std::size_t len = 0;
  if (::lseek(fd, 0, SEEK_SET) == 0) {
    while (len < sizeof g_trace) {
      const ssize_t r = ::read(fd, g_trace + len, sizeof g_trace - len);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      len += static_cast<std::size_t>(r);
    }
  }
  ::close(fd);
  while (len > 0 && g_trace[len - 1] == '\n') --len;
  return len;
}

struct Linux64Dirent {
  std::uint64_t ino;
  std::int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// Calls f(name) for every entry of the open folder `fd`, from its start.
template <class F>
void for_each_entry(int fd, F&& f) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return;
  alignas(8) char buf[8192];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n <= 0) return;
    for (long at = 0; at < n;) {
      auto* d = reinterpret_cast<Linux64Dirent*>(buf + at);
      f(std::string_view(d->name));
      at += d->reclen;
    }
  }
}

// Keeps the ten newest crash files of the logs folder, whatever program wrote them.
void prune_crash_files() {
  const int dir = ::open(g_hook.logs_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  struct Kept {
    std::uint64_t number;
    char name[256];
    std::size_t len;
  };
  Kept kept[kKeep];
  std::size_t count = 0;
  // Newest first: larger number, then the greater name.
  auto newer = [](std::uint64_t n, std::string_view name, const Kept& k) {
    if (n != k.number) return n > k.number;
    return name > std::string_view(k.name, k.len);
  };
  for_each_entry(dir, [&](std::string_view name) {
    auto crash = kr_store::parse_crash_name(name);
    if (!crash || name.size() >= sizeof kept[0].name) return;
    std::size_t at = count;
    while (at > 0 && newer(crash->number, name, kept[at - 1])) --at;
    if (at >= kKeep) return;
    const std::size_t last = count < kKeep ? count : kKeep - 1;
    for (std::size_t i = last; i > at; --i) kept[i] = kept[i - 1];
    kept[at].number = crash->number;
    std::memcpy(kept[at].name, name.data(), name.size());
    kept[at].len = name.size();
    if (count < kKeep) ++count;
  });
  if (count == kKeep) {
    for_each_entry(dir, [&](std::string_view name) {
      auto crash = kr_store::parse_crash_name(name);
      const Kept& oldest = kept[kKeep - 1];
      const bool is_oldest_kept = crash && crash->number == oldest.number &&
                                  name == std::string_view(oldest.name, oldest.len);
      if (!crash || is_oldest_kept || newer(crash->number, name, oldest)) return;
      char path[kPathMax];
      if (name.size() >= sizeof path) return;
      std::memcpy(path, name.data(), name.size());
      path[name.size()] = '\0';
      ::unlinkat(dir, path, 0);
    });
  }
  ::close(dir);
}

void write_crash_file(std::string_view where, std::string_view what, bool has_what) {
  const std::size_t trace_len = capture_backtrace();
  const std::size_t len =
      format_crash_text(g_crash, sizeof g_crash, thread_name(), where,
                        has_what ? what : std::string_view("(no message)"),
                        std::string_view(g_trace, trace_len));
  if (!make_folders(g_hook.logs_dir)) return;
  Out path{nullptr, 0};
  char path_buf[kPathMax];
  path.p = path_buf;
  path.cap = sizeof path_buf - 1;
  path.put(g_hook.logs_dir);
  path.put("/crash-korvaned-");
  path.put_u64(static_cast<std::uint64_t>(now_unix_ms() / 1000));
  path.put(".txt");
  if (path.total != path.len) return;
  path_buf[path.len] = '\0';
  const int fd = ::open(path_buf, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool ok = write_whole_fd(fd, g_crash, len);
  ::close(fd);
  if (ok) prune_crash_files();
}

void handle(std::string_view where, std::string_view what, bool has_what) {
  log_error_line(where, what, has_what);
  if (g_hook.has_logs) write_crash_file(where, what, has_what);
}

std::string_view signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
  }
  return "signal";
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  char where_buf[64];
  Out where{where_buf, sizeof where_buf};
  where.put("signal ");
  where.put(signal_name(sig));
  char what_buf[64];
  Out what{what_buf, sizeof what_buf};
  const bool fault = sig != SIGABRT && info != nullptr && info->si_code > 0;
  if (fault) {
    what.put("fault address ");
    what.put_hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
  }
  handle(std::string_view(where.p, where.len), std::string_view(what.p, what.len), fault);
  // Hand the signal on to the handler that was there before, else end with the default.
  const struct sigaction& prev = g_hook.previous[sig];
  if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction != nullptr) {
    prev.sa_sigaction(sig, info, context);
  } else if (!(prev.sa_flags & SA_SIGINFO) && prev.sa_handler != SIG_DFL &&
             prev.sa_handler != SIG_IGN) {
    prev.sa_handler(sig);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  ::_exit(128 + sig);
}

void on_terminate() {
  std::string message;
  bool has_message = false;
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = e.what();
      has_message = true;
    } catch (...) {
      message = "an exception of unknown type";
      has_message = true;
    }
  }
  handle("std::terminate", message, has_message);
  ::signal(SIGABRT, SIG_DFL);
  if (g_hook.previous_terminate) g_hook.previous_terminate();
  std::abort();
}

void copy_path(char* out, const std::string& text) {
  if (text.size() < kPathMax) std::memcpy(out, text.c_str(), text.size() + 1);
}

}  // namespace

std::size_t format_crash_text(char* out, std::size_t cap, std::string_view thread,
                              std::string_view where, std::string_view what,
                              std::string_view backtrace) {
  Out o{out, cap};
  o.put("korvaned ");
  o.put(kr_core::kVersion);
  o.put(" stopped on an internal error.\nOS: linux x86_64\nThread: ");
  o.put(thread);
  o.put("\nWhere: ");
  o.put(where);
  o.put("\nWhat: ");
  o.put(what);
  o.put("\n\nBacktrace:\n");
  o.put(backtrace);
  o.put("\n");
  if (o.total <= kCrashLimit) return o.len;
  // Cut at the last character boundary at or before the limit.
  std::size_t cut = kCrashLimit;
  while (cut > 0 && cut < o.len && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  if (cut > o.len) cut = o.len;
  o.len = cut;
  o.total = cut;
  o.put("\n[cut]\n");
  return o.len;
}

void install_internal_error_hook(const std::filesystem::path& log_file, bool echo) {
  copy_path(g_hook.log_path, log_file.string());
  const std::filesystem::path folder = log_file.parent_path();
  g_hook.has_logs = !folder.empty() && folder.string().size() < kPathMax;
  if (g_hook.has_logs) copy_path(g_hook.logs_dir, folder.string());
  g_hook.echo = echo;

  // The first backtrace loads the unwinder; do it now, not inside a signal handler.
  void* warm[4];
  ::backtrace(warm, 4);

  // A stack of its own for this thread's handler, so a stack overflow still gets reported.
  static char alt_stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  ::sigaltstack(&ss, nullptr);

  for (int sig : kFatalSignals) {
    struct sigaction sa {};
    sa.sa_sigaction = on_fatal_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, &g_hook.previous[sig]);
  }
  g_hook.previous_terminate = std::set_terminate(on_terminate);
}

void internal_error(std::string_view message, std::source_location where) {
  std::string location = std::string(where.file_name()) + ":" + std::to_string(where.line()) +
                         ":" + std::to_string(where.column());
  handle(location, message, !message.empty());
  ::signal(SIGABRT, SIG_DFL);
  std::abort();
}

}  // namespace korvaned::logfile
