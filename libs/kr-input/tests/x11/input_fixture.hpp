#pragma once

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kr_input/start.hpp"
#include "kr_rt/log.hpp"
#include "kr_rt/queue.hpp"
#include "kr_test/xvfb.hpp"

namespace kr_input::testing {

using namespace std::chrono_literals;

// X keycodes (Linux codes + 8) the tests type.
constexpr std::uint8_t kKeyA = 38;
constexpr std::uint8_t kKeyShift = 50;
constexpr std::uint8_t kKeyF10 = 76;
constexpr std::uint8_t kKeyNumLock = 77;
constexpr std::uint8_t kKeyF11 = 95;

inline std::string down(std::uint8_t k) {
  return "key+" + std::to_string(k);
}
inline std::string up(std::uint8_t k) {
  return "key-" + std::to_string(k);
}

// Keeps every log line, so tests can look for one.
class LogLines : public spdlog::sinks::base_sink<std::mutex> {
 public:
  bool has(const std::string& part) { return count(part) > 0; }
  int count(const std::string& part) {
    std::lock_guard lk(mutex_);
    int n = 0;
    for (const auto& l : lines_) {
      if (l.find(part) != std::string::npos) ++n;
    }
    return n;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

// A client of the test's own: a focused window that counts the keys it gets, and grabs of
// another program.
class Client {
 public:
  explicit Client(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  }
  ~Client() { xcb_disconnect(c_); }

  // A window mapped and given the keyboard focus.
  void focused_window() {
    win_ = xcb_generate_id(c_);
    const std::uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, win_, screen_->root, 0, 0, 400, 300, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_EVENT_MASK,
                      &mask);
    xcb_map_window(c_, win_);
    for (;;) {
      auto* a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, win_), nullptr);
      const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(a);
      if (viewable) break;
      std::this_thread::sleep_for(5ms);
    }
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, win_, XCB_CURRENT_TIME);
    sync();
  }

  // Key presses the window got so far.
  int keys_seen() {
    sync();
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
      if ((e->response_type & 0x7f) == XCB_KEY_PRESS) ++keys_;
      std::free(e);
    }
    return keys_;
  }

  // Grabs the keyboard as another program would; true when it got it.
  bool grab_keyboard() {
    auto* r = xcb_grab_keyboard_reply(
        c_,
        xcb_grab_keyboard(c_, 0, win_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    const bool ok = r && r->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(r);
    return ok;
  }

  // A passive grab of a key on the root; the X error code, 0 when it was granted.
  int grab_key(std::uint8_t keycode, std::uint16_t mods) {
    auto* e = xcb_request_check(c_, xcb_grab_key_checked(c_, 1, screen_->root, mods, keycode,
                                                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    const int code = e ? e->error_code : 0;
    std::free(e);
    return code;
  }

 private:
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  xcb_connection_t* c_;
  xcb_screen_t* screen_;
  xcb_window_t win_ = XCB_NONE;
  int keys_ = 0;
};

// The input side started on a private X server, with the records korvaned shares with it.
class InputOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    kr_rt::log::install(log);
    auto [tx, rx] = kr_rt::make_queue<CaptureEvent>(kCaptureQueueCapacity);
    rx_.emplace(std::move(rx));
    shared = InputShared::make(std::move(tx));
    started = start_input(InputStart{{}, shared, x.display()});
    ASSERT_FALSE(started.start_error) << *started.start_error;
  }

  void TearDown() override {
    stop_route();
    started = {};
  }

  // Input goes away: the gate at Remote, its leases renewed as the engine and the other
  // computer would, until the route ends.
  std::uint64_t route() {
    const std::uint64_t now = shared.clock->now_ms();
    auto g = *shared.gate->begin(now);
    EXPECT_TRUE(shared.gate->forward(g, now).ok());
    renewing_ = true;
    renewer_ = std::thread([this, g] {
      while (renewing_) {
        const std::uint64_t t = shared.clock->now_ms();
        shared.gate->renew(g, t);
        shared.gate->renew_answers(g, t);
        std::this_thread::sleep_for(50ms);
      }
    });
    return g.value;
  }

  void stop_route() {
    renewing_ = false;
    if (renewer_.joinable()) renewer_.join();
  }

  // The next capture event within a generous time, or none.
  std::optional<CaptureEvent> next(std::chrono::milliseconds within = 10s) {
    auto r = rx_->recv_for(within);
    if (!r) return std::nullopt;
    return std::move(*r);
  }

  Xvfb x;
  std::shared_ptr<LogLines> log = std::make_shared<LogLines>();
  InputShared shared;
  StartedInput started;

 private:
  std::optional<kr_rt::Receiver<CaptureEvent>> rx_;
  std::atomic<bool> renewing_{false};
  std::thread renewer_;
};

}  // namespace kr_input::testing
