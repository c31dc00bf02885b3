#pragma once

// The engine's way to the Bluetooth thread: numbered requests, answered by BluetoothReport
// worker events that carry the same number.

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

#include "kr_core/bt_addr.hpp"
#include "kr_rt/queue.hpp"

namespace korvaned::engine {

// What a Bluetooth request asks for; its value is the kind of the report that answers it.
enum class BluetoothAsk : std::uint8_t { Headset = 0, Devices = 1, Receiver = 2, Device = 3 };

// A request to the Bluetooth thread, with its number, which the answer carries back.
struct BluetoothRequest {
  std::uint64_t number = 0;
  BluetoothAsk ask = BluetoothAsk::Headset;
  // For a headset request: the headset follow's own request kind and the headset's address.
  std::uint8_t kind = 0;
  std::optional<kr_core::BtAddr> address;
};

// Numbers each request one above the one before, also when the thread is gone and the request
// is lost, so that a late answer to an older request is always told apart.
class BluetoothChannel {
 public:
  explicit BluetoothChannel(std::optional<kr_rt::Sender<BluetoothRequest>> sender)
      : sender_(std::move(sender)) {}

  // A request of the headset follow about `address`; gives its number.
  std::uint64_t headset(std::uint8_t kind, const kr_core::BtAddr& address) {
    return send(BluetoothRequest{0, BluetoothAsk::Headset, kind, address});
  }
  // Asks the thread to look at the receiver setting and the devices again; gives its number.
  std::uint64_t refresh() { return send(BluetoothRequest{0, BluetoothAsk::Receiver, 0, {}}); }

 private:
  std::uint64_t send(BluetoothRequest request) {
    request.number = next_.fetch_add(1, std::memory_order_relaxed) + 1;
    // A thread that is gone loses the request; its number still counts.
    if (sender_) (void)sender_->try_send(request);
    return request.number;
  }

  std::optional<kr_rt::Sender<BluetoothRequest>> sender_;
  std::atomic<std::uint64_t> next_{0};
};

}  // namespace korvaned::engine
