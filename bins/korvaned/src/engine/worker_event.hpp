#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/clipboard_result.hpp"
#include "engine/monitor/write_outcome.hpp"
#include "kr_core/bt_addr.hpp"
#include "kr_core/id.hpp"
#include "kr_core/layout/screens.hpp"
#include "kr_core/result.hpp"

// The reports of korvaned's worker threads and callbacks to the engine, one unbounded queue.
namespace korvaned::engine {

namespace worker {

// Capture began: the Caps Lock and Num Lock states read then, or why it could not.
struct CaptureStarted {
  struct Locks {
    bool caps_lock = false;
    bool num_lock = false;
    bool operator==(const Locks&) const = default;
  };
  kr_core::Result<Locks, std::string> outcome = Locks{};
};
// Readiness (purpose 0: a key or button is held) or a health probe (any other purpose).
struct CaptureAnswer {
  std::uint8_t purpose = 0;
  kr_core::Result<bool, std::string> outcome = false;
  bool permission = false;  // the failure is a missing permission
};
struct MonitorWritten {
  std::optional<std::string> error;
  std::uint8_t origin = 0;
  std::uint32_t number = 0;
  std::uint64_t took_ms = 0;
  WriteOutcome outcome = WriteOutcome::Unsure;  // Unsure, Sent and BusFailed count as written
  std::uint8_t input = 0;
};
struct MonitorRead {
  kr_core::Result<std::optional<std::uint8_t>, std::string> outcome = std::optional<std::uint8_t>{};
};
struct MonitorKeyMoved {
  std::string key;
  std::string source;
  std::string label;
};
// The clipboard thread's report on one request, or that it cannot work at all.
struct Clipboard {
  ClipboardResult result;
};
// A device paired with this computer, as the Bluetooth thread lists it.
struct BluetoothDevice {
  std::string name;
  std::optional<kr_core::BtAddr> address;
  bool connected = false;
  bool streams_here = false;  // its sound plays here
  bool operator==(const BluetoothDevice&) const = default;
};
// What a Bluetooth report carries, in the order of the Bluetooth thread's replies; a kind past
// Action is dropped by the engine.
enum class BluetoothReportKind : std::uint8_t {
  Answered = 0,  // a headset request answered
  Devices = 1,   // the device list
  Receiver = 2,  // the receiver note
  Action = 3,    // an action's result
};
struct BluetoothReport {
  BluetoothReportKind kind = BluetoothReportKind::Answered;
  std::uint64_t number = 0;
  // Answered: the kind of the headset request answered, as it was sent.
  std::uint8_t request_kind = 0;
  // The success text (Receiver: empty for no note) or the failure's; Devices: the failure only.
  kr_core::Result<std::string, std::string> outcome = std::string{};
  // Devices: the devices, in the thread's order, when the list was read.
  std::vector<BluetoothDevice> devices;
};
struct DisplayList {
  struct Displays {
    std::vector<kr_core::layout::Display> displays;
    bool physical = false;
  };
  kr_core::Result<Displays, std::string> outcome = Displays{};
};
// Why the input side cannot watch the screen edges; none when it can.
struct EdgeWatch {
  std::optional<std::string> problem;
};
struct FilesForClipboard {
  kr_core::id::SeatId seat;
  std::vector<std::string> paths;
};
struct LockDone {
  // The askers in arrival order: none for this computer's own request.
  std::vector<std::optional<kr_core::id::SeatId>> askers;
  // Success with a flag (true when the lock screen did not show within 2 s), or the error.
  kr_core::Result<bool, std::string> outcome = false;
};
struct RingRecorded {
  std::uint8_t recorded = 0;  // 1: the input side set the ring up and recorded it
};
// The write of the settings save numbered so ended.
struct SettingsWritten {
  std::uint64_t number = 0;
};

}  // namespace worker

using WorkerEvent =
    std::variant<worker::CaptureStarted, worker::CaptureAnswer, worker::MonitorWritten,
                 worker::MonitorRead, worker::MonitorKeyMoved, worker::Clipboard,
                 worker::BluetoothReport, worker::DisplayList, worker::EdgeWatch,
                 worker::FilesForClipboard, worker::LockDone, worker::RingRecorded,
                 worker::SettingsWritten>;

}  // namespace korvaned::engine
