#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "kr_input/clipboard/x11_clipboard_thread.hpp"
#include "kr_rt/thread_name.hpp"
#include "kr_test/xvfb.hpp"

namespace kr_input::testing {
namespace {

using namespace std::chrono_literals;
using namespace clipboard;

// The thread's reports, taken one at a time.
class Reports {
 public:
  void add(ClipReport r) {
    std::lock_guard lock(m_);
    thread_ = std::string(kr_rt::this_thread_name());
    q_.push_back(std::move(r));
    cv_.notify_all();
  }
  std::string thread() {
    std::lock_guard lock(m_);
    return thread_;
  }
  std::optional<ClipReport> next() {
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, 20s, [&] { return !q_.empty(); })) return std::nullopt;
    ClipReport r = std::move(q_.front());
    q_.pop_front();
    return r;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<ClipReport> q_;
  std::string thread_;
};

// The thread on an X server of its own, its reports gathered.
class ClipboardThread : public ::testing::Test {
 protected:
  void start() {
    ASSERT_FALSE(x.display().empty());
    auto started =
        X11ClipboardThread::start(x.display(), [this](ClipReport r) { reports.add(std::move(r)); });
    ASSERT_TRUE(started.ok()) << started.error();
    thread = std::move(*started);
  }

  Xvfb x;
  Reports reports;
  std::unique_ptr<X11ClipboardThread> thread;
};

TEST_F(ClipboardThread, WritesServesReadsAndTellsOfOtherCopies) {
  ASSERT_NO_FATAL_FAILURE(start());

  ClipRequest write;
  write.kind = ClipRequest::Kind::WriteText;
  write.text = "from the other computer";
  thread->request(write);
  auto r = reports.next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, ClipReport::Kind::Written);
  EXPECT_EQ(r->error, std::nullopt);
  EXPECT_EQ(reports.thread(), "korvaned-clipboard");
  // Served by the thread while another program reads it.
  const Ran out = run({"xclip", "-selection", "clipboard", "-o"}, x.display());
  EXPECT_EQ(out.out, "from the other computer");

  ClipRequest read;
  read.kind = ClipRequest::Kind::Read;
  thread->request(read);
  r = reports.next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, ClipReport::Kind::Read);
  EXPECT_EQ(r->content, ClipContent::of_text("from the other computer"));

  // What it owns it reads without asking itself; images only when they are asked for.
  ClipRequest image;
  image.kind = ClipRequest::Kind::WriteImage;
  image.image.width = 1;
  image.image.height = 1;
  image.image.layout = PixelLayout::Gray;
  image.image.pixels = {9};
  image.image.png = *encode_png(image.image);
  thread->request(image);
  r = reports.next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error, std::nullopt);
  thread->request(read);
  r = reports.next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->content, ClipContent{});
  read.include_images = true;
  thread->request(read);
  r = reports.next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->content, ClipContent::image(image.image.png, std::nullopt));
  read.include_images = false;

  // Another program copies: the thread tells, and then reads that.
  ASSERT_EQ(
      run({"sh", "-c", "printf local | xclip -selection clipboard -i >/dev/null 2>&1"}, x.display())
          .status,
      0);
  r = reports.next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, ClipReport::Kind::Changed);
  thread->request(read);
  r = reports.next();
  ASSERT_TRUE(r);
  while (r && r->kind == ClipReport::Kind::Changed) r = reports.next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->content, ClipContent::of_text("local"));
}

// The processor time this process's clipboard thread has used, in clock ticks; none when no
// thread of this process has its name.
std::optional<long> clipboard_thread_ticks() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.find("clipboard") == std::string::npos) continue;
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The fields after the name, which is in parentheses: state is the 3rd, utime the 14th.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
  }
  return std::nullopt;
}

// Idle, the thread sleeps until the X server or a request wakes it: over two seconds it uses
// almost no processor time, both before it ever owned the clipboard and after another program
// took it over. A thread that leaves an X connection's events unread wakes at once, every time,
// and spins through whatever share of a processor it gets.
TEST_F(ClipboardThread, SleepsWhileNothingHappens) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The thread names itself once it runs.
  for (int i = 0; i < 1000 && !clipboard_thread_ticks(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(clipboard_thread_ticks()) << "no clipboard thread found";
  const long tick = ::sysconf(_SC_CLK_TCK);
  auto idle_ticks = [&] {
    const auto before = clipboard_thread_ticks();
    std::this_thread::sleep_for(2s);
    const auto after = clipboard_thread_ticks();
    return before && after ? *after - *before : -1;
  };
  const long fresh = idle_ticks();
  EXPECT_GE(fresh, 0);
  EXPECT_LT(fresh, tick / 10) << "ticks of " << tick << " a second";

  ClipRequest write;
  write.kind = ClipRequest::Kind::WriteText;
  write.text = "from the other computer";
  thread->request(write);
  auto r = reports.next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error, std::nullopt);
  ASSERT_EQ(run({"xclip", "-selection", "clipboard", "-o"}, x.display()).out,
            "from the other computer");
  ASSERT_EQ(
      run({"sh", "-c", "printf local | xclip -selection clipboard -i >/dev/null 2>&1"}, x.display())
          .status,
      0);
  r = reports.next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, ClipReport::Kind::Changed);
  const long taken_over = idle_ticks();
  EXPECT_GE(taken_over, 0);
  EXPECT_LT(taken_over, tick / 10) << "ticks of " << tick << " a second";
}

}  // namespace
}  // namespace kr_input::testing
