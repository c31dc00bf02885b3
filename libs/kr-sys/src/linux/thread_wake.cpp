#include "kr_sys/thread_wake.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kr_sys {

namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

// eventfd and timerfd both keep an 8-byte counter that a read empties.
void drain_counter(int fd) {
  std::uint64_t v;
  while (::read(fd, &v, sizeof v) > 0) {
  }
}

}  // namespace

WakeFd::WakeFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_ < 0) throw std::system_error(last_error(), "eventfd");
}

WakeFd::~WakeFd() {
  ::close(fd_);
}

kr_core::Result<std::unique_ptr<WakeFd>, std::string> WakeFd::make() {
  try {
    return std::make_unique<WakeFd>();
  } catch (const std::system_error& e) {
    return kr_core::Err{e.code().message()};
  }
}

void WakeFd::wake() {
  const std::uint64_t one = 1;
  ssize_t n;
  do {
    n = ::write(fd_, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
}

void WakeFd::drain() {
  drain_counter(fd_);
}

kr_core::Result<std::unique_ptr<TickTimer>, std::string> TickTimer::make() {
  const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (fd < 0) return kr_core::Err{std::string(std::strerror(errno))};
  return std::unique_ptr<TickTimer>(new TickTimer(fd));
}

TickTimer::~TickTimer() {
  ::close(fd_);
}

std::string TickTimer::start(std::uint64_t period_ms) {
  itimerspec spec{};
  spec.it_interval.tv_sec = static_cast<time_t>(period_ms / 1000);
  spec.it_interval.tv_nsec = static_cast<long>((period_ms % 1000) * 1'000'000);
  spec.it_value = spec.it_interval;
  if (::timerfd_settime(fd_, 0, &spec, nullptr) != 0) return std::strerror(errno);
  return {};
}

void TickTimer::stop() {
  itimerspec off{};
  ::timerfd_settime(fd_, 0, &off, nullptr);
}

void TickTimer::drain() {
  drain_counter(fd_);
}

std::error_code wait_readable(std::span<const int> fds, int timeout_ms, std::span<bool> ready) {
  std::vector<pollfd> p(fds.size());
  for (std::size_t i = 0; i < fds.size(); ++i) p[i] = pollfd{fds[i], POLLIN, 0};
  int n = ::poll(p.data(), p.size(), timeout_ms);
  for (std::size_t i = 0; i < fds.size() && i < ready.size(); ++i) {
    ready[i] = n > 0 && (p[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
  }
  if (n < 0 && errno != EINTR) return last_error();
  return {};
}

}  // namespace kr_sys
