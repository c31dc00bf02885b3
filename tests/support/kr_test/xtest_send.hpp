#pragma once

// Sends XTest events as one of the X server's own devices ("Xvfb keyboard", "Xvfb mouse"), so
// they come from that device and not from an XTEST one. Shared by the device helper and the
// benchmarks.

#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kr_input::testing::xtest {

// The XInput 1 device event kinds, counted from the extension's first event.
inline constexpr std::uint8_t kDeviceValuator = 0;
inline constexpr std::uint8_t kDeviceKeyPress = 1;
inline constexpr std::uint8_t kDeviceKeyRelease = 2;
inline constexpr std::uint8_t kDeviceButtonPress = 3;
inline constexpr std::uint8_t kDeviceButtonRelease = 4;
inline constexpr std::uint8_t kDeviceMotion = 5;

inline std::uint16_t device_named(xcb_connection_t* c, const char* name) {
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

// The X server's own keyboard and mouse as XTest sends for them: the XInput extension's first
// event and the two devices' ids, 0 where the server lacks one.
struct OwnDevices {
  std::uint8_t first_event = 0;
  std::uint16_t keyboard = 0;
  std::uint16_t mouse = 0;
  bool ok() const { return keyboard != 0 && mouse != 0; }
};

inline OwnDevices own_devices(xcb_connection_t* c) {
  OwnDevices d;
  const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id);
  if (!xi || !xi->present) return d;
  d.first_event = xi->first_event;
  d.keyboard = device_named(c, "Xvfb keyboard");
  d.mouse = device_named(c, "Xvfb mouse");
  return d;
}

// One FakeInput request carrying `count` 32-byte events.
inline bool fake(xcb_connection_t* c, const std::uint8_t* events, int count) {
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

inline bool key_or_button(xcb_connection_t* c, std::uint8_t type, std::uint8_t detail,
                          std::uint16_t device) {
  std::uint8_t ev[32] = {};
  ev[0] = type;
  ev[1] = detail;
  ev[31] = static_cast<std::uint8_t>(device);
  return fake(c, ev, 1);
}

inline bool motion(xcb_connection_t* c, std::uint8_t first, std::uint16_t device, std::int32_t dx,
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

}  // namespace kr_input::testing::xtest
