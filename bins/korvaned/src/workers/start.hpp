#pragma once

// Starts korvaned's worker threads and hands the engine the ends it keeps. A thread the system
// refuses is logged with its own sentence; its feature stays off and the rest start.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "engine/worker_event.hpp"
#include "kr_bt/bluez.hpp"
#include "kr_core/result.hpp"
#include "kr_rt/named_thread.hpp"
#include "kr_rt/queue.hpp"
#include "kr_rt/signal.hpp"
#include "kr_sys/idle_clock.hpp"
#include "kr_sys/session_lock.hpp"
#include "workers/bluetooth.hpp"
#include "workers/capture.hpp"
#include "workers/clipboard.hpp"
#include "workers/display_watch.hpp"
#include "workers/idle.hpp"
#include "workers/lock.hpp"
#include "workers/pace.hpp"
#include "workers/panel.hpp"

namespace korvaned::workers {

// Starts a named thread; tests stand in a refusing one.
using Spawner = std::function<kr_core::Result<std::thread, kr_rt::ThreadSpawnError>(
    std::string name, std::function<void()> body)>;

// The system's own thread start.
Spawner system_spawner();

struct WorkerInputs {
  Instant start;  // the engine's start time
  std::shared_ptr<kr_sys::SessionLock> session_lock;
  std::shared_ptr<kr_sys::IdleClock> idle_clock;
  std::shared_ptr<DisplaySource> displays;
  // The input side; none: there is no capture thread and every capture request fails.
  std::shared_ptr<kr_input::InputBackend> input;
  std::shared_ptr<engine::CaptureCells> cells = std::make_shared<engine::CaptureCells>();
  std::shared_ptr<PanelFactory> panel = std::make_shared<UnbuiltPanelFactory>();
  // This computer's clipboard; none: there is no clipboard thread and every request fails.
  std::shared_ptr<ClipboardFactory> clipboard = nullptr;
  // Makes the Bluetooth backend on the Bluetooth thread.
  std::shared_ptr<kr_bt::BtFactory> bluetooth = std::make_shared<kr_bt::bluez::Factory>();
};

// What the engine keeps of the pace thread: the sender of wake times (none when the thread did
// not start, and the engine wakes itself on the runtime's timer instead), and the signal.
struct Pacer {
  std::optional<kr_rt::Sender<std::uint64_t>> times;
  Instant start;
  std::shared_ptr<kr_rt::Signal> wake = std::make_shared<kr_rt::Signal>();
};

struct WorkerEnds {
  kr_rt::Receiver<engine::WorkerEvent> events;
  kr_rt::Sender<engine::WorkerEvent> events_sender;  // for callbacks made later
  // A send to a thread that did not start fails at once: its receiver is gone.
  kr_rt::Sender<LockRequest> lock;
  // Capture requests, and the cells the capture thread keeps current.
  std::shared_ptr<engine::CaptureChannel> capture;
  std::shared_ptr<engine::CaptureCells> cells;
  kr_rt::Sender<kr_core::Unit> displays;  // asks for a reading at once
  // Monitor reads and writes, with the count of writes in flight.
  std::shared_ptr<engine::PanelChannel> panel;
  // Bluetooth requests (a send fails when the thread did not start).
  kr_rt::Sender<BluetoothRequest> bluetooth;
  Pacer pacer;
  // Wake messages for the idle thread (a send fails when it did not start) and its record.
  kr_rt::Sender<kr_core::Unit> idle;
  std::shared_ptr<IdleRecord> idle_record;
  // Clipboard requests, and the image slot shared with the clipboard thread.
  std::shared_ptr<engine::ClipboardChannel> clipboard = nullptr;
  std::shared_ptr<engine::ImageSlot> image_slot = std::make_shared<engine::ImageSlot>();
  // The system's reason when the Bluetooth thread could not start.
  std::optional<std::string> bluetooth_failed;
};

WorkerEnds start_workers(WorkerInputs inputs, const Spawner& spawn = system_spawner());

}  // namespace korvaned::workers
