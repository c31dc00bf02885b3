// Types as the X server's own keyboard and mouse ("Xvfb keyboard", "Xvfb mouse") through XTest,
// so the events come from those devices and not from the XTEST ones.
//   kr-xtest-device DISPLAY ACTION...
//   key+N / key-N   press / release X keycode N on the keyboard
//   button+N / button-N   press / release button N on the mouse
//   move:DX,DY      relative motion of the mouse
//   sleep:MS        wait
#include <chrono>
#include <thread>

#include "kr_test/xtest_send.hpp"

using namespace kr_input::testing::xtest;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kr-xtest-device DISPLAY ACTION...\n");
    return 2;
  }
  xcb_connection_t* c = xcb_connect(argv[1], nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "cannot reach %s\n", argv[1]);
    return 1;
  }
  const xcb_query_extension_reply_t* xt = xcb_get_extension_data(c, &xcb_test_id);
  if (!xt || !xt->present) {
    std::fprintf(stderr, "no XTest\n");
    return 1;
  }
  const OwnDevices own = own_devices(c);
  if (!own.ok()) {
    std::fprintf(stderr, "no XInput, or no Xvfb keyboard or mouse\n");
    return 1;
  }
  const std::uint8_t first = own.first_event;
  const std::uint16_t keyboard = own.keyboard;
  const std::uint16_t mouse = own.mouse;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    bool ok = true;
    if (a.rfind("key", 0) == 0 && a.size() > 4) {
      const bool down = a[3] == '+';
      ok = key_or_button(c, first + (down ? kDeviceKeyPress : kDeviceKeyRelease),
                         static_cast<std::uint8_t>(std::atoi(a.c_str() + 4)), keyboard);
    } else if (a.rfind("button", 0) == 0 && a.size() > 7) {
      const bool down = a[6] == '+';
      ok = key_or_button(c, first + (down ? kDeviceButtonPress : kDeviceButtonRelease),
                         static_cast<std::uint8_t>(std::atoi(a.c_str() + 7)), mouse);
    } else if (a.rfind("move:", 0) == 0) {
      int dx = 0, dy = 0;
      ok = std::sscanf(a.c_str() + 5, "%d,%d", &dx, &dy) == 2 && motion(c, first, mouse, dx, dy);
    } else if (a.rfind("sleep:", 0) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(a.c_str() + 6)));
    } else {
      std::fprintf(stderr, "unknown action %s\n", a.c_str());
      ok = false;
    }
    if (!ok) {
      xcb_disconnect(c);
      return 1;
    }
  }
  xcb_disconnect(c);
  return 0;
}
