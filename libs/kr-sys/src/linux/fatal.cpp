#include "kr_sys/fatal.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

// Everything below may run inside a fatal-signal handler: system calls and fixed buffers only.

namespace kr_sys::fatal {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr std::size_t kPathMax = 4096;

struct Installed {
  FatalHandler handler = nullptr;
  struct sigaction previous[NSIG] = {};
};
Installed g_installed;  // written once at installation, read-only afterwards

std::string_view signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGSYS:
      return "SIGSYS";
  }
  return "signal";
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  FatalSignal what;
  what.name = signal_name(sig);
  what.has_address = sig != SIGABRT && info != nullptr && info->si_code > 0;
  if (what.has_address) what.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (g_installed.handler) g_installed.handler(what);
  // Hand the signal on to the handler that was there before, else end with the default.
  const struct sigaction& prev = g_installed.previous[sig];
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

struct Linux64Dirent {
  std::uint64_t ino;
  std::int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

}  // namespace

void install_handlers(FatalHandler handler) {
  g_installed.handler = handler;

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
    // SA_RESETHAND: a second thread failing at the same moment ends at once with the default.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, &g_installed.previous[sig]);
  }
}

void restore_default_abort() {
  ::signal(SIGABRT, SIG_DFL);
}

std::size_t backtrace_text(char* out, std::size_t cap) {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  const int fd = static_cast<int>(::syscall(SYS_memfd_create, "korvaned-trace", 0));
  if (fd < 0) return 0;
  ::backtrace_symbols_fd(frames, n, fd);
  std::size_t len = 0;
  if (::lseek(fd, 0, SEEK_SET) == 0) {
    while (len < cap) {
      const ssize_t r = ::read(fd, out + len, cap - len);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      len += static_cast<std::size_t>(r);
    }
  }
  ::close(fd);
  while (len > 0 && out[len - 1] == '\n') --len;
  return len;
}

bool on_main_thread() {
  return ::syscall(SYS_gettid) == ::getpid();
}

std::int64_t unix_ms() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

int open_append(const char* path) {
  return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

int create_private(const char* path) {
  return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
}

int open_folder(const char* path) {
  return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void close(int fd) {
  if (fd >= 0) ::close(fd);
}

bool write_all(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t w = ::write(fd, bytes, size);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    bytes += w;
    size -= static_cast<std::size_t>(w);
  }
  return true;
}

void write_stderr(const char* bytes, std::size_t size) {
  (void)write_all(STDERR_FILENO, bytes, size);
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

void for_each_entry(int dir, EntryVisitor visit, void* context) {
  if (::lseek(dir, 0, SEEK_SET) != 0) return;
  alignas(8) char buf[8192];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) return;
    for (long at = 0; at < n;) {
      auto* d = reinterpret_cast<Linux64Dirent*>(buf + at);
      visit(std::string_view(d->name), context);
      at += d->reclen;
    }
  }
}

void remove_entry(int dir, const char* name) {
  ::unlinkat(dir, name, 0);
}

}  // namespace kr_sys::fatal
