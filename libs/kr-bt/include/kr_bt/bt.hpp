#pragma once

// What the engine asks of the Bluetooth thread, what it answers, and the backend that does the
// work: one request at a time, on that thread alone.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kr_core/bt_addr.hpp"
#include "kr_core/result.hpp"

namespace kr_bt {

using kr_core::BtAddr;

enum class HeadsetOp : std::uint8_t { Check = 0, Connect = 1, LetGo = 2 };

// One row of the device list; also what play_here and stop_playing_here are given.
struct BtDevice {
  std::string name;
  std::optional<std::string> play_id;  // how the backend names it as a sound source
  std::optional<BtAddr> address;       // paired devices
  bool connected = false;
  bool can_play_here = false;
  bool operator==(const BtDevice&) const = default;
};

// A backend operation's failure: the device is not paired, or anything else with its text.
class BtError {
 public:
  struct NotPaired {
    BtAddr address;
  };
  static BtError not_paired(const BtAddr& address) { return BtError(NotPaired{address}); }
  static BtError failed(std::string text) { return BtError(std::move(text)); }

  bool is_not_paired() const { return std::holds_alternative<NotPaired>(v_); }
  std::string to_text() const;

 private:
  explicit BtError(std::variant<NotPaired, std::string> v) : v_(std::move(v)) {}
  std::variant<NotPaired, std::string> v_;
};

template <class T>
using BtResult = kr_core::Result<T, BtError>;

namespace request {
struct Headset {
  HeadsetOp op = HeadsetOp::Check;
  BtAddr address;
};
struct Devices {};
struct Receiver {
  bool on = false;
};
// A device as the user named it, to connect (else let go), with the receiver setting as it is.
struct Device {
  std::string name;
  bool connect = false;
  bool receiver = false;
};
}  // namespace request

using BtRequest =
    std::variant<request::Headset, request::Devices, request::Receiver, request::Device>;

namespace reply {
// Check: connected here; connect and let go: true when done.
struct Headset {
  HeadsetOp op = HeadsetOp::Check;
  kr_core::Result<bool, std::string> result = false;
};
struct Devices {
  kr_core::Result<std::vector<BtDevice>, std::string> result = std::vector<BtDevice>{};
};
// None: nothing new to say.
struct Receiver {
  kr_core::Result<std::optional<std::string>, std::string> result = std::optional<std::string>{};
};
// What was done.
struct Device {
  kr_core::Result<std::string, std::string> result = std::string{};
};
}  // namespace reply

// An answer, with the id of the request it answers; its kind is the index of `body`.
struct BtReply {
  std::uint64_t id = 0;
  std::variant<reply::Headset, reply::Devices, reply::Receiver, reply::Device> body;
};

// The work itself, owned by the Bluetooth thread.
class BtBackend {
 public:
  virtual ~BtBackend() = default;
  virtual BtResult<bool> is_connected(const BtAddr& address) = 0;
  virtual BtResult<kr_core::Unit> connect(const BtAddr& address) = 0;
  virtual BtResult<kr_core::Unit> let_go(const BtAddr& address) = 0;
  virtual BtResult<std::vector<BtDevice>> devices() = 0;
  virtual BtResult<std::optional<std::string>> set_receiver(bool on) = 0;
  virtual BtResult<kr_core::Unit> play_here(const BtDevice& device) = 0;
  virtual BtResult<kr_core::Unit> stop_playing_here(const BtDevice& device) = 0;
};

// Makes the backend on the thread that will use it.
class BtFactory {
 public:
  virtual ~BtFactory() = default;
  virtual std::unique_ptr<BtBackend> make() = 0;
};

}  // namespace kr_bt
