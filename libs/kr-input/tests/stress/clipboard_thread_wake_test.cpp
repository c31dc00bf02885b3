// The clipboard thread on connections that behave as xcb's do: an event that came while the
// connection waited for an answer sits in the connection's own queue and no longer makes its
// descriptor readable.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "kr_input/clipboard/x11_clipboard_thread.hpp"

namespace kr_input::clipboard {
namespace {

using namespace std::chrono_literals;

// A pipe nobody writes to: a descriptor that never becomes readable.
class QuietFd {
 public:
  QuietFd() {
    if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~QuietFd() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int fd() const { return fds_[0]; }

 private:
  int fds_[2];
};

// Taking the selection waits for the server's answer, and a request for the clipboard comes
// meanwhile: it waits in the queue until served.
class OwnerWithQueuedRequest final : public kr_sys::x11::ClipboardOwner {
 public:
  explicit OwnerWithQueuedRequest(std::atomic<int>& served) : served_(served) {}
  kr_core::Result<kr_core::Unit, std::string> own(
      std::map<std::string, std::vector<std::uint8_t>>) override {
    queued_ = 1;
    return kr_core::kOk;
  }
  bool serve(int) override {
    served_ += queued_;
    queued_ = 0;
    return true;
  }
  int fd() const override { return quiet_.fd(); }

 private:
  std::atomic<int>& served_;
  int queued_ = 0;
  QuietFd quiet_;
};

class QuietSelection final : public kr_sys::x11::ClipboardSelection {
 public:
  std::uint64_t owner_changes() override { return 0; }
  int fd() const override { return quiet_.fd(); }
  std::string owner_name() override { return "another program"; }
  kr_core::Result<std::vector<std::string>, kr_sys::x11::SelectionFailure> targets() override {
    return kr_core::Err{kr_sys::x11::SelectionFailure{}};
  }
  kr_core::Result<std::vector<std::uint8_t>, kr_sys::x11::SelectionFailure> fetch(
      const std::string&) override {
    return kr_core::Err{kr_sys::x11::SelectionFailure{}};
  }

 private:
  QuietFd quiet_;
};

TEST(ClipboardThreadWake, ARequestThatCameWhileTakingTheClipboardIsServedWithoutAWake) {
  std::atomic<int> served{0};
  std::mutex m;
  std::condition_variable cv;
  bool written = false;
  auto on_report = [&](ClipReport r) {
    if (r.kind != ClipReport::Kind::Written) return;
    std::lock_guard lock(m);
    written = true;
    cv.notify_all();
  };
  auto started =
      X11ClipboardThread::start_on(std::make_unique<QuietSelection>(),
                                   std::make_unique<OwnerWithQueuedRequest>(served), on_report);
  ASSERT_TRUE(started.ok()) << started.error();
  ClipRequest write;
  write.kind = ClipRequest::Kind::WriteText;
  write.text = "copied";
  (*started)->request(write);
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return written; }));
  }
  // Nothing else happens: the thread must serve the queued request on its own.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (served.load() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(served.load(), 1);
}

}  // namespace
}  // namespace kr_input::clipboard
