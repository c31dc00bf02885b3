#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <mutex>

#include "kr_sys/x11_idle.hpp"
#include "x11_connect.hpp"

namespace kr_sys::x11 {

namespace {

class XcbIdleClock final : public IdleClock {
 public:
  XcbIdleClock(xcb_connection_t* c, xcb_window_t root) : c_(c), root_(root) {}
  ~XcbIdleClock() override { xcb_disconnect(c_); }

  kr_core::Result<std::chrono::nanoseconds, std::string> idle_time() override {
    // One connection serves every caller, one request at a time.
    std::lock_guard lock(mu_);
    xcb_screensaver_query_info_reply_t* r =
        xcb_screensaver_query_info_reply(c_, xcb_screensaver_query_info(c_, root_), nullptr);
    if (!r) return kr_core::Err{std::string(kNoIdleTime)};
    const std::chrono::milliseconds idle(r->ms_since_user_input);
    std::free(r);
    return std::chrono::nanoseconds(idle);
  }

 private:
  std::mutex mu_;
  xcb_connection_t* c_;
  xcb_window_t root_;
};

}  // namespace

kr_core::Result<std::unique_ptr<IdleClock>, std::string> open_idle_clock(
    std::optional<std::string> display) {
  auto connected = connect_display(std::move(display));
  if (!connected) return kr_core::Err{std::move(connected).error()};
  xcb_connection_t* c = connected.value().c;
  const xcb_query_extension_reply_t* ss = xcb_get_extension_data(c, &xcb_screensaver_id);
  if (!ss || !ss->present) {
    xcb_disconnect(c);
    return kr_core::Err{std::string(kNoIdleTime)};
  }
  return std::unique_ptr<IdleClock>(
      std::make_unique<XcbIdleClock>(c, connected.value().screen->root));
}

}  // namespace kr_sys::x11
