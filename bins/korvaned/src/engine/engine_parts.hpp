#pragma once
// What start-up hands the engine: its clock, identity, handles, shared records and channels, and
// the queues its task serves.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/monitor/shared_monitor.hpp"
#include "engine/ports/bluetooth.hpp"
#include "engine/ports/capture.hpp"
#include "engine/ports/clipboard.hpp"
#include "engine/ports/files.hpp"
#include "engine/ports/headset.hpp"
#include "engine/ports/idle.hpp"
#include "engine/ports/injector.hpp"
#include "engine/ports/lock.hpp"
#include "engine/ports/panel.hpp"
#include "engine/ports/ring.hpp"
#include "engine/ports/sound.hpp"
#include "engine/settings_saves.hpp"
#include "engine/worker_event.hpp"
#include "kr_api/request_item.hpp"
#include "kr_core/gate/word.hpp"
#include "kr_input/input_backend.hpp"
#include "kr_link/link.hpp"
#include "kr_link/link_event.hpp"
#include "kr_rt/clock.hpp"
#include "kr_rt/signal.hpp"
#include "kr_rt/wall_clock.hpp"
#include "kr_store/roster_writer.hpp"
#include "kr_store/settings/settings.hpp"
#include "power/daemon_event.hpp"

namespace korvaned::engine {

// What start-up hands the engine.
struct EngineParts {
  std::shared_ptr<const kr_rt::Clock> clock;
  // Wall-clock time, which the desk-wide choices carry.
  std::shared_ptr<const kr_rt::WallClock> wall = std::make_shared<kr_rt::SystemWallClock>();
  kr_core::id::SeatId own_id;
  std::shared_ptr<kr_link::Link> link;
  std::shared_ptr<Injector> injector;
  std::shared_ptr<CaptureChannel> capture;
  // Absent when the input side cannot work at all (start-up already said why).
  std::shared_ptr<kr_input::ChordRegistrar> chords;
  std::shared_ptr<CaptureCells> cells = std::make_shared<CaptureCells>();
  // Absent when no monitor thread runs.
  std::shared_ptr<PanelChannel> panel;
  // The shared monitor as start-up chose it; absent when none is set up.
  std::optional<SharedMonitor> monitor;
  std::shared_ptr<kr_core::gate::GateWord> gate_word = kr_core::gate::GateWord::make();
  std::shared_ptr<kr_store::SharedRoster> roster = std::make_shared<kr_store::SharedRoster>();
  std::shared_ptr<kr_rt::Signal> pace = std::make_shared<kr_rt::Signal>();
  // The worker-event queue's sending end, for callbacks that report to the engine.
  std::optional<kr_rt::Sender<WorkerEvent>> worker_tx;
  // The data folder (where the state file lives), when known, and whether the state file says
  // the ring around the pointer was set up once.
  std::optional<std::filesystem::path> data_dir;
  bool ring_turned_on = false;
  // The chords in force.
  kr_core::chord::Bindings bindings;
  // What start-up noted for the user; each becomes a standing problem when the engine starts.
  std::vector<std::string> start_notes;
  // This computer's seat name and the log file's path.
  std::string own_name;
  std::filesystem::path log_file;
  // The clipboard thread's requests and the image slot it shares; absent: no clipboard thread.
  std::shared_ptr<ClipboardChannel> clipboard;
  std::shared_ptr<ImageSlot> image_slot = std::make_shared<ImageSlot>();
  // The file transfer, when it runs in this korvaned.
  std::shared_ptr<FilesService> files;
  // The settings in force, and the file they are saved in first (none: kept in memory only).
  kr_store::settings::Settings settings;
  std::optional<std::filesystem::path> settings_path;
  // The roster writer, which writes peers.toml when the roster changed.
  std::optional<kr_store::RosterSender> roster_tx;
  // The input side's ring around the pointer, when there is one.
  std::shared_ptr<RingInput> ring;
  // Asks the firewall watcher to look again; false when it does not run. Empty: no watcher.
  std::function<bool()> ask_firewall;
  // The pointer's totals while keyboard and mouse are away, written by the input side.
  std::shared_ptr<PointerCell> pointer = std::make_shared<PointerCell>();
  // This computer's power source: 1 mains, 2 battery, anything else not known.
  std::shared_ptr<std::atomic<std::uint8_t>> power = std::make_shared<std::atomic<std::uint8_t>>(0);
  // Requests for the lock thread; absent when it did not start.
  std::optional<kr_rt::Sender<LockRequest>> lock;
  // Wake times for the pace thread; absent when it did not start.
  std::optional<kr_rt::Sender<std::uint64_t>> pace_thread;
  // This computer's system, and how keys are changed for a computer of another system.
  kr_core::Platform own_platform = kr_core::Platform::Linux;
  kr_core::chord::OtherOsMode other_os = kr_core::chord::OtherOsMode::ctrl_cmd;
  // The sound system; absent: none runs, and every sound start fails.
  std::shared_ptr<SoundBackend> sound;
  // Requests for the Bluetooth thread; absent when none runs.
  std::shared_ptr<BluetoothChannel> bluetooth;
  // The steps that move the headset with the keyboard; absent: the headset stays where it is.
  std::shared_ptr<HeadsetFollowSteps> headset_steps;
  // The idle watcher; absent: when this computer was last used is not known.
  std::shared_ptr<IdleWatch> idle;
  // Runs a settings save's write off the engine task; empty: at once, on the engine task (the
  // answer then comes before the request returns, as tests that build an engine alone want).
  SettingsSaves::Writer settings_writer;
};

// The queues the engine task owns.
struct EngineInputs {
  kr_rt::Receiver<CaptureMessage> capture;
  kr_link::LinkEventReceiver link;
  kr_api::RequestReceiver requests;
  kr_rt::Receiver<power::DaemonEvent> daemon;
  kr_rt::Receiver<WorkerEvent> workers;
};

}  // namespace korvaned::engine
