#pragma once

// The engine's way to the Bluetooth thread: numbered requests, answered by BluetoothReport
// worker events that carry the same number.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "kr_core/bt_addr.hpp"
#include "kr_core/result.hpp"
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
  // For a device request: the device as the user named it, whether to connect it (else let it
  // go), and whether receiver mode is on.
  std::string device;
  bool connect = false;
  bool receiver = false;
};

// Numbers each request one above the one before, also when the thread is gone and the request
// is lost, so that a late answer to an older request is always told apart.
class BluetoothChannel {
 public:
  // `why_absent`: why the thread could not start, when it did not.
  explicit BluetoothChannel(std::optional<kr_rt::Sender<BluetoothRequest>> sender,
                            std::optional<std::string> why_absent = std::nullopt)
      : sender_(std::move(sender)), why_absent_(std::move(why_absent)) {}

  // The number of a request the thread took, or why it could not be handed over.
  using Handed = kr_core::Result<std::uint64_t, std::string>;

  // A request of the headset follow about `address`.
  Handed headset(std::uint8_t kind, const kr_core::BtAddr& address) {
    BluetoothRequest r = of(BluetoothAsk::Headset);
    r.kind = kind;
    r.address = address;
    return hand(std::move(r));
  }
  // Tells the thread the receiver setting, `receiver`, so that it looks at the devices that
  // may play here again; gives its number.
  std::uint64_t refresh(bool receiver) {
    BluetoothRequest r = of(BluetoothAsk::Receiver);
    r.receiver = receiver;
    return send(std::move(r));
  }
  // Tells the thread the receiver setting `receiver` for a request that waits for its answer.
  Handed receiver(bool receiver) {
    BluetoothRequest r = of(BluetoothAsk::Receiver);
    r.receiver = receiver;
    return hand(std::move(r));
  }
  // Asks for the paired devices.
  Handed devices() { return hand(of(BluetoothAsk::Devices)); }
  // Asks to connect `device` (`connect`) or to let it go.
  Handed device(std::string device, bool connect, bool receiver) {
    BluetoothRequest r = of(BluetoothAsk::Device);
    r.device = std::move(device);
    r.connect = connect;
    r.receiver = receiver;
    return hand(std::move(r));
  }

 private:
  static BluetoothRequest of(BluetoothAsk ask) {
    BluetoothRequest r;
    r.ask = ask;
    return r;
  }
  std::uint64_t send(BluetoothRequest request) {
    request.number = next_.fetch_add(1, std::memory_order_relaxed) + 1;
    // A thread that is gone loses the request; its number still counts.
    if (sender_) (void)sender_->try_send(request);
    return request.number;
  }
  Handed hand(BluetoothRequest request) {
    request.number = next_.fetch_add(1, std::memory_order_relaxed) + 1;
    const std::uint64_t number = request.number;
    if (sender_ && sender_->try_send(std::move(request)).ok()) return number;
    if (why_absent_) return kr_core::Err{*why_absent_};
    return kr_core::Err{std::string(sender_ ? "it has stopped" : "none was started")};
  }

  std::optional<kr_rt::Sender<BluetoothRequest>> sender_;
  std::optional<std::string> why_absent_;
  std::atomic<std::uint64_t> next_{0};
};

}  // namespace korvaned::engine
