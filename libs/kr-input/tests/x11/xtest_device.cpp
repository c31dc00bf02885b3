// Types as the X server's own keyboard and mouse ("Xvfb keyboard", "Xvfb mouse") through XTest,
// so the events come from those devices and not from the XTEST ones.
//   kr-xtest-device DISPLAY ACTION...
//   key+N / key-N   press / release X keycode N on the keyboard
//   button+N / button-N   press / release button N on the mouse
//   move:DX,DY      relative motion of the mouse
//   sleep:MS        wait
#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The XInput 1 device event kinds, counted from the extension's first event.
constexpr std::uint8_t kDeviceValuator = 0;
constexpr std::uint8_t kDeviceKeyPress = 1;
constexpr std::uint8_t kDeviceKeyRelease = 2;
constexpr std::uint8_t kDeviceButtonPress = 3;
constexpr std::uint8_t kDeviceButtonRelease = 4;
constexpr std::uint8_t kDeviceMotion = 5;

std::uint16_t device_named(xcb_connection_t* c, const char* name) {
  xcb_input_xi_query_device_reply_t* r = xcb_input_xi_query_device_reply(
      c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr);
  std::uint16_t found = 0;
  if (!r) return 0;
  for (auto it = xcb_input_xi_query_device_infos_iterator(r); it.rem;
       xcb_input_xi_device_info_next(&it)) {
    const char* n = xcb_input_xi_device_info_name(it.data);
    if (std::string(n, it.data->name_len) == name) found = it.data->deviceid;
  }
  std::free(r);
  return found;
}

// One FakeInput request carrying `count` 32-byte events.
bool fake(xcb_connection_t* c, const std::uint8_t* events, int count) {
  std::uint8_t buf[4 + 64] = {};
  std::memcpy(buf + 4, events, static_cast<std::size_t>(32 * count));
  iovec parts[4];
  parts[2].iov_base = buf;
  parts[2].iov_len = static_cast<std::size_t>(4 + 32 * count);
  xcb_protocol_request_t req = {1, &xcb_test_id, XCB_TEST_FAKE_INPUT, 1};
  xcb_void_cookie_t cookie{xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &req)};
  xcb_generic_error_t* e = xcb_request_check(c, cookie);
  if (e) {
    std::fprintf(stderr, "XTest refused the event: error %d\n", e->error_code);
    std::free(e);
    return false;
  }
  return true;
}

bool key_or_button(xcb_connection_t* c, std::uint8_t type, std::uint8_t detail,
                   std::uint16_t device) {
  std::uint8_t ev[32] = {};
  ev[0] = type;
  ev[1] = detail;
  ev[31] = static_cast<std::uint8_t>(device);
  return fake(c, ev, 1);
}

bool motion(xcb_connection_t* c, std::uint8_t first, std::uint16_t device, std::int32_t dx,
            std::int32_t dy) {
  std::uint8_t ev[64] = {};
  ev[0] = first + kDeviceMotion;
  ev[1] = 1;  // relative
  ev[31] = static_cast<std::uint8_t>(device);
  std::uint8_t* v = ev + 32;
  v[0] = first + kDeviceValuator;
  v[1] = static_cast<std::uint8_t>(device);
  v[6] = 2;  // two valuators
  v[7] = 0;  // from the first
  std::memcpy(v + 8, &dx, 4);
  std::memcpy(v + 12, &dy, 4);
  return fake(c, ev, 2);
}

}  // namespace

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
  const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id);
  const xcb_query_extension_reply_t* xt = xcb_get_extension_data(c, &xcb_test_id);
  if (!xi || !xi->present || !xt || !xt->present) {
    std::fprintf(stderr, "no XInput or XTest\n");
    return 1;
  }
  const std::uint8_t first = xi->first_event;
  const std::uint16_t keyboard = device_named(c, "Xvfb keyboard");
  const std::uint16_t mouse = device_named(c, "Xvfb mouse");
  if (!keyboard || !mouse) {
    std::fprintf(stderr, "no Xvfb keyboard or mouse\n");
    return 1;
  }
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
    if (!ok) return 1;
  }
  xcb_disconnect(c);
  return 0;
}
