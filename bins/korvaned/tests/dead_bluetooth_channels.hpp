#pragma once
// The Bluetooth threads that cannot take a request, and what each request is answered then, for
// the tests of the headset part alone and of the engine around it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ports/bluetooth.hpp"
#include "kr_api/request.hpp"
#include "kr_rt/queue.hpp"

namespace korvaned::engine::testing {

struct DeadBluetooth {
  std::string name;
  std::function<std::shared_ptr<BluetoothChannel>()> channel;
  // Why the thread takes nothing, as the answer says.
  std::string why;
};

inline std::vector<DeadBluetooth> dead_bluetooth_channels() {
  return {
      {"no channel", [] { return std::shared_ptr<BluetoothChannel>(); }, "none was started"},
      {"the thread was refused",
       [] {
         auto [tx, rx] = kr_rt::make_unbounded_queue<BluetoothRequest>();
         { auto dropped = std::move(rx); }
         return std::make_shared<BluetoothChannel>(std::move(tx),
                                                   "Resource temporarily unavailable");
       },
       "Resource temporarily unavailable"},
      {"the thread ended",
       [] {
         auto [tx, rx] = kr_rt::make_unbounded_queue<BluetoothRequest>();
         { auto dropped = std::move(rx); }
         return std::make_shared<BluetoothChannel>(std::move(tx));
       },
       "it has stopped"},
  };
}

// Every request the Bluetooth thread carries out.
inline std::vector<kr_api::Request> bluetooth_requests() {
  return {kr_api::Request::Bluetooth{}, kr_api::Request::BluetoothConnect{"AA:BB:CC:DD:EE:FF"},
          kr_api::Request::BluetoothDisconnect{"phone"}};
}

// The answer to each of them while the thread cannot take it.
inline std::string bluetooth_not_started(std::string_view why) {
  return "failed: the Bluetooth thread could not start (" + std::string(why) +
         "): the headset will not follow the keyboard. Restart korvaned, and report this with "
         "the log";
}

}  // namespace korvaned::engine::testing
