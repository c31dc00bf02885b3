#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>

#include "linux/linux_backends.hpp"

namespace kr_sys {

int stop_signal_number(StopSignal signal) {
  switch (signal) {
    case StopSignal::interrupt:
      return SIGINT;
    case StopSignal::terminate:
      return SIGTERM;
    case StopSignal::hangup:
      return SIGHUP;
  }
  return SIGTERM;
}

void give_back_free_memory() {
  // glibc keeps freed memory for later allocations; trimming returns the free pages.
  ::malloc_trim(0);
}

void keep_large_buffers() {
  // Setting either bound turns off glibc's own adjustment of both.
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 32 << 20);
}

}  // namespace kr_sys

namespace kr_sys::linux_os {
namespace {

class SystemProcess final : public Process {
 public:
  std::uint32_t user_id() const override { return static_cast<std::uint32_t>(::getuid()); }
  std::uint32_t effective_user_id() const override {
    return static_cast<std::uint32_t>(::geteuid());
  }
  std::uint32_t process_id() const override { return static_cast<std::uint32_t>(::getpid()); }
  bool stderr_is_terminal() const override { return ::isatty(STDERR_FILENO) == 1; }
  bool stdin_is_terminal() const override { return ::isatty(STDIN_FILENO) == 1; }

  void write_stderr(std::string_view text) override {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  // The timer slack is how Linux saves power on a process's timers; 1 ns is the least.
  std::error_code keep_timers_exact() override {
    if (::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) != 0) return {errno, std::system_category()};
    return {};
  }

  kr_core::Status<ThreadNameError> set_thread_name(std::string_view name) override {
    return linux_os::set_thread_name(name);
  }
  std::string thread_name() const override { return linux_os::thread_name(); }

  [[noreturn]] void exit_now(int status) override { ::_exit(status); }
};

}  // namespace

Process& process() {
  // Never destroyed: threads the process does not join may use it until the very end.
  static SystemProcess* const one = new SystemProcess;
  return *one;
}

}  // namespace kr_sys::linux_os
