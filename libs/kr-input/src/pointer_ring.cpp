#include "kr_input/pointer_ring.hpp"

#include <fmt/format.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <vector>

#include "kr_input/display_list.hpp"
#include "kr_input/ring_pixels.hpp"
#include "kr_rt/log.hpp"
#include "kr_sys/thread_name.hpp"
#include "kr_sys/thread_wake.hpp"
#include "kr_sys/x11_input.hpp"

namespace kr_input {

namespace {

constexpr const char* kTarget = "kr_input::ring";

enum class Report { None, Ready, Failed, Ended };

}  // namespace

// What the handle and the ring thread share: the command queue, the start report and the stop.
struct PointerRing::Shared {
  std::mutex mu;
  std::condition_variable cv;
  Report report = Report::None;
  std::string error;
  bool abandoned = false;  // the handle stopped waiting for the start
  bool stop = false;
  std::deque<std::uint8_t> commands;  // 1 arrival, 0 shake
  std::unique_ptr<kr_sys::WakeFd> wake;

  void tell(Report r, std::string text = {}) {
    std::lock_guard lock(mu);
    if (report == Report::None || r == Report::Ended) report = r;
    if (!text.empty()) error = std::move(text);
    cv.notify_all();
  }
};

namespace {

struct Animation {
  std::uint8_t kind = 0;
  std::uint64_t start_ms = 0;
  double scale = 1.0;
};

class RingLoop {
 public:
  RingLoop(std::unique_ptr<kr_sys::x11::RingWindow> win, std::unique_ptr<kr_sys::TickTimer> timer,
           PointerRing::Clock clock)
      : win_(std::move(win)), timer_(std::move(timer)), clock_(std::move(clock)) {}

  void run(PointerRing::Shared& s) {
    const std::array<int, 3> fds{s.wake->fd(), timer_->fd(), win_->fd()};
    std::array<bool, 3> ready{};
    for (;;) {
      ready.fill(false);
      (void)kr_sys::wait_readable(fds, -1, ready);
      std::optional<std::uint8_t> command;
      {
        std::lock_guard lock(s.mu);
        if (s.stop) return;
        // Each command restarts the animation, so the last one waiting is the one that shows.
        if (!s.commands.empty()) command = s.commands.back();
        s.commands.clear();
      }
      if (ready[0]) s.wake->drain();
      if (ready[2] && !win_->drain()) return;
      if (command) begin(*command);
      if (ready[1]) {
        timer_->drain();
        frame();
      }
    }
  }

 private:
  void begin(std::uint8_t kind) {
    if (win_->pointer_held()) {
      kr_rt::log::info(kTarget, "no ring around the pointer: a program holds the cursor");
      end();
      return;
    }
    const double scale = scale_from_resources(win_->resources()) / 100.0;
    anim_ = Animation{kind, clock_(), scale};
    if (!timer_->start(PointerRing::kFrameMs).empty()) {
      end();
      return;
    }
    frame();
  }

  void end() {
    anim_.reset();
    timer_->stop();
    win_->hide();
  }

  void frame() {
    if (!anim_) return end();
    const std::uint64_t now = clock_();
    const std::uint64_t elapsed = now > anim_->start_ms ? now - anim_->start_ms : 0;
    const double p =
        static_cast<double>(elapsed) / static_cast<double>(ring::duration_ms(anim_->kind == 1));
    if (p >= 1.0) return end();
    const auto at = win_->pointer();
    if (!at) return;
    const std::uint32_t side = ring::side(anim_->scale);
    pixels_.resize(std::size_t{side} * side);
    ring::draw(ring::shape(p, anim_->scale), side, pixels_);
    const auto half = static_cast<std::int32_t>(side / 2);
    win_->show(at->x - half, at->y - half, side, pixels_);
  }

  std::unique_ptr<kr_sys::x11::RingWindow> win_;
  std::unique_ptr<kr_sys::TickTimer> timer_;
  PointerRing::Clock clock_;
  std::optional<Animation> anim_;
  std::vector<std::uint32_t> pixels_;
};

void ring_thread(std::shared_ptr<PointerRing::Shared> s, PointerRing::WindowMaker make,
                 PointerRing::Clock clock) {
  (void)kr_sys::set_thread_name("korvane-ring");
  auto timer = kr_sys::TickTimer::make();
  if (!timer) return s->tell(Report::Failed, "no frame timer: " + timer.error());
  auto win = make();
  if (!win) return s->tell(Report::Failed, std::move(win).error());
  {
    std::lock_guard lock(s->mu);
    // A start the handle gave up on ends here; the next show starts afresh.
    if (s->abandoned) return;
  }
  s->tell(Report::Ready);
  RingLoop loop(std::move(win).value(), std::move(timer).value(), std::move(clock));
  loop.run(*s);
  s->tell(Report::Ended);
}

}  // namespace

PointerRing::PointerRing(WindowMaker make, Clock clock, std::chrono::milliseconds start_wait)
    : make_(std::move(make)), clock_(std::move(clock)), start_wait_(start_wait) {}

PointerRing::~PointerRing() {
  stop_thread();
}

PointerRing::Clock PointerRing::steady_ms() {
  return [] {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  };
}

bool PointerRing::running() const {
  if (!shared_) return false;
  std::lock_guard lock(shared_->mu);
  return shared_->report == Report::Ready;
}

void PointerRing::stop_thread() {
  if (shared_) {
    {
      std::lock_guard lock(shared_->mu);
      shared_->stop = true;
    }
    if (shared_->wake) shared_->wake->wake();
  }
  if (thread_.joinable()) thread_.join();
  shared_.reset();
}

void PointerRing::start() {
  stop_thread();
  auto wake = kr_sys::WakeFd::make();
  if (!wake) {
    kr_rt::log::warn(kTarget, fmt::format("the ring around the pointer could not start its "
                                          "thread: {}",
                                          wake.error()));
    return;
  }
  auto shared = std::make_shared<Shared>();
  shared->wake = std::move(wake).value();
  try {
    thread_ = std::thread(ring_thread, shared, make_, clock_);
  } catch (const std::system_error& e) {
    kr_rt::log::warn(kTarget, fmt::format("the ring around the pointer could not start its "
                                          "thread: {}",
                                          e.what()));
    return;
  }
  std::unique_lock lock(shared->mu);
  const bool answered =
      shared->cv.wait_for(lock, start_wait_, [&] { return shared->report != Report::None; });
  if (!answered) {
    // The thread is left to finish on its own; it sees that nobody waits any more and ends.
    shared->abandoned = true;
    lock.unlock();
    thread_.detach();
    kr_rt::log::warn(kTarget, fmt::format("X11 did not make the ring around the pointer within "
                                          "{} ms, so it is not shown",
                                          start_wait_.count()));
    return;
  }
  const Report report = shared->report;
  const std::string error = shared->error;
  lock.unlock();
  if (report == Report::Ready) {
    shared_ = std::move(shared);
    return;
  }
  thread_.join();
  if (report == Report::Failed) {
    kr_rt::log::warn(kTarget,
                     fmt::format("X11 would not make the ring around the pointer: {}", error));
  }
}

void PointerRing::show(bool arrival) {
  if (!running()) start();
  if (!running()) return;
  {
    std::lock_guard lock(shared_->mu);
    shared_->commands.push_back(arrival ? 1 : 0);
  }
  shared_->wake->wake();
}

void PointerRing::set_up(bool on, std::function<void(std::uint8_t)> done) {
  if (on && done) done(1);
}

std::unique_ptr<PointerRing> open_pointer_ring(std::optional<std::string> display) {
  if (!display) {
    // $DISPLAY is read once, here, so a later change of the environment does not move it.
    const char* env = std::getenv("DISPLAY");
    if (env && *env) display = env;
  }
  std::string name = display.value_or("");
  return std::make_unique<PointerRing>(
      [name]() -> kr_core::Result<std::unique_ptr<kr_sys::x11::RingWindow>, std::string> {
        if (name.empty()) return kr_core::Err{std::string(kr_sys::x11::kNoDisplay)};
        return kr_sys::x11::open_ring_window(name);
      });
}

}  // namespace kr_input
