#include "daemon/run.hpp"

#include <sodium.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <system_error>

#include "daemon/capture_start.hpp"
#include "daemon/chords.hpp"
#include "daemon/engine_ports.hpp"
#include "daemon/log_target.hpp"
#include "daemon/monitor_choice.hpp"
#include "daemon/sound_backend.hpp"
#include "daemon/system_notices.hpp"
#include "daemon/unstarted_link.hpp"
#include "daemon/worker_start.hpp"
#include "daemon/x11_clipboard.hpp"
#include "daemon/x11_ports.hpp"
#include "engine/engine.hpp"
#include "engine/headset/follow.hpp"
#include "files/start.hpp"
#include "kr_api/endpoint.hpp"
#include "kr_api/request_item.hpp"
#include "kr_api/server.hpp"
#include "kr_core/id.hpp"
#include "kr_core/version.hpp"
#include "kr_ddc/config/config.hpp"
#include "kr_link/net/pairing/join_task.hpp"
#include "kr_link/net/quic_link.hpp"
#include "kr_link/quic/address.hpp"
#include "kr_link/quic/identity.hpp"
#include "kr_rt/log.hpp"
#include "kr_rt/named_thread.hpp"
#include "kr_rt/queue.hpp"
#include "kr_store/identity.hpp"
#include "kr_store/lock_file.hpp"
#include "kr_store/roster.hpp"
#include "kr_store/roster_writer.hpp"
#include "kr_store/settings/settings.hpp"
#include "kr_store/state.hpp"
#include "kr_sys/process.hpp"
#include "kr_sys/sound.hpp"
#include "link/shared_roster_view.hpp"
#include "panel/panel.hpp"
#include "power/daemon_event.hpp"
#include "power/interrupt.hpp"

namespace korvaned::daemon {
namespace {

void info(const std::string& text) {
  kr_rt::log::info(kTarget, text);
}
void warn(const std::string& text) {
  kr_rt::log::warn(kTarget, text);
}
void error(const std::string& text) {
  kr_rt::log::error(kTarget, text);
}

constexpr const char* kRosterTarget = "korvaned::roster";

// What start-up problems the user should hear of, in the words of their WARN lines.
// The capture state the input backend reports when capture was lost or cannot work.
constexpr std::uint8_t kCaptureCannotWork = 3;

struct Notes {
  std::vector<std::string> texts;
  void warn_and_note(const std::string& text) {
    warn(text);
    texts.push_back(text);
  }
};

// Keeps the kernel from stretching korvaned's timers (the timer slack is Linux's counterpart
// of power throttling).
void opt_out_of_throttling() {
  const std::error_code failed = kr_sys::this_process().keep_timers_exact();
  if (!failed) {
    kr_rt::log::info("korvaned::activity", "Linux does not throttle korvaned's speed or timers");
  } else {
    kr_rt::log::warn("korvaned::activity",
                     "Linux did not take korvaned out of power throttling (" + failed.message() +
                         "); its timers may drift while it runs in the background");
  }
}

std::string paired_line(const kr_store::SharedRoster& shared) {
  std::shared_lock lock(shared.lock);
  if (shared.roster.peers.empty())
    return "no computer is paired yet: run `korvane pair` on this one";
  std::string line = "paired with ";
  for (std::size_t i = 0; i < shared.roster.peers.size(); ++i) {
    if (i) line += ", ";
    line += shared.roster.peers[i].name.view();
  }
  return line;
}

// The summary's Bluetooth sentence; none when neither a headset nor the receiver is set.
std::optional<std::string> bluetooth_line(const kr_store::settings::BluetoothSettings& bt) {
  std::string headset;
  if (bt.headset) {
    headset = "the Bluetooth headset " + bt.headset->to_text() +
              " follows the keyboard when it is connected here, while the desk listens through "
              "it ([audio] listen = \"bluetooth\")";
  }
  const std::string receiver =
      bt.receiver ? "this computer plays the sound of paired phones and Quests" : "";
  if (headset.empty() && receiver.empty()) return std::nullopt;
  if (headset.empty()) return receiver;
  if (receiver.empty()) return headset;
  return headset + "; " + receiver;
}

// A thread starter that fails as a system out of threads does.
kr_rt::ThreadStarter out_of_threads() {
  return [](std::string,
            std::function<void()>) -> kr_core::Result<std::thread, kr_rt::ThreadSpawnError> {
    return kr_core::Err{
        kr_rt::ThreadSpawnError{std::make_error_code(std::errc::resource_unavailable_try_again)}};
  };
}

// The engine task; with `fault`, it stops on an internal error as it begins.
asio::awaitable<void> run_engine(engine::Engine& core, engine::EngineInputs inputs, bool fault) {
  if (fault) throw std::logic_error("the engine met the fault this test build was told to put in");
  co_await core.run(std::move(inputs));
}

// How an engine task that ended by an exception failed.
std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of no known type";
  }
}

}  // namespace

void log_warning(const std::string& text) {
  warn(text);
}

bool run(const kr_store::Dirs& dirs, const asio::any_io_executor& executor,
         const asio::any_io_executor& blocking, const asio::any_io_executor& bulk,
         const StartFaults& faults) {
  Notes notes;
  opt_out_of_throttling();

  // Settings, read under the settings lock when the file exists (a start without the file
  // makes no lock file beside it).
  const auto settings_path = dirs.config / kr_store::kSettingsFileName;
  kr_store::settings::Settings settings;
  {
    std::error_code ec;
    std::optional<kr_store::LockFile> lock;
    if (std::filesystem::exists(settings_path, ec)) {
      if (auto taken = kr_store::lock_file(settings_path)) lock.emplace(std::move(*taken));
    }
    auto read = kr_store::settings::read(settings_path);
    lock.reset();
    if (!read) {
      error(read.error().message());
      return false;
    }
    if (read->damage) {
      notes.warn_and_note(read->damage->message(settings_path) +
                          " and the defaults are used: fix it and restart korvaned");
    }
    settings = std::move(read->settings);
  }

  // Chords: those of the settings, else the built-in ones.
  auto chords = chords_at_start(settings.keys);
  if (chords.warning) notes.warn_and_note(*chords.warning);

  // Seat name: [seat] name, else this computer's machine name made into a seat name.
  const kr_core::id::SeatName seat =
      settings.seat.name ? *settings.seat.name
                         : kr_core::id::SeatName::from_host(kr_ddc::config::machine_name());

  // Identity: read or create identity.key.
  auto identity_file = kr_store::read_or_create_identity(dirs.data);
  if (!identity_file) {
    error(identity_file.error().message());
    return false;
  }
  if (identity_file->created) info(kr_store::kNewIdentityNote);
  const kr_core::id::SeatId seat_id(kr_link::quic::public_key_of(identity_file->seed.bytes()));

  // Paired computers.
  auto shared = std::make_shared<kr_store::SharedRoster>();
  {
    auto read = kr_store::roster::read(dirs.data / kr_store::kPeersFileName);
    if (!read) {
      error(read.error().message());
      return false;
    }
    for (const auto& note : read->notes) warn(note);
    if (read->damage) notes.warn_and_note(kr_store::roster::damage_warning(*read->damage));
    shared->roster = std::move(read->roster);
  }

  // The roster writer thread. Without it korvaned runs on; what is changed is not saved.
  kr_store::RosterWriter roster_writer = kr_store::start_roster_writer(
      dirs.data, shared, [](std::string text) { kr_rt::log::error(kRosterTarget, text); },
      faults.roster_thread ? out_of_threads() : kr_rt::named_thread_starter());
  if (roster_writer.not_started) {
    kr_rt::log::error(kRosterTarget, "the list of paired computers will not be saved this time (" +
                                         roster_writer.not_started->detail() +
                                         "): restart korvaned");
  }

  // State.
  bool ring_turned_on = false;
  {
    const auto path = kr_store::Dirs::state_file(dirs.data);
    auto read = kr_store::state::read(path);
    if (!read) {
      warn(kr_store::state::error_note(read.error()));
    } else {
      if (read->damage) warn(kr_store::state::damage_note(path, *read->damage));
      ring_turned_on = read->state.ring_turned_on;
    }
  }

  // The shared monitor: which one follows the keyboard.
  auto monitor = choose_monitor(settings.monitor, kr_ddc::config::Config::load());
  if (monitor.warning) notes.warn_and_note(*monitor.warning);

  // Summary.
  info("this seat is " + std::string(seat.view()) + " (" + seat_id.fingerprint() +
       "); chords: " + chord_list(chords.bindings));
  info(engine::words::monitor_summary(monitor.monitor));
  info(settings.clipboard.follow
           ? "the clipboard follows the keyboard, to and from each computer whose grant allows it"
           : "the clipboard stays on each computer ([clipboard] follow is off)");
  if (auto line = bluetooth_line(settings.bluetooth)) info(*line);
  info(paired_line(*shared));

  // Keyboard and mouse: the capture queue, the records shared with the input thread, and the
  // input thread itself.
  const char* motion = std::getenv("KORVANE_WINDOWS_MOTION");
  CaptureSide capture =
      start_capture(chords.bindings, motion ? std::optional<std::string>(motion) : std::nullopt);
  // Typing here for another computer, the ring, the display list and the idle time: the X
  // display's, or stand-ins that say why not. With them every input object exists, whatever
  // became of the input thread.
  X11Ports x11 = open_x11_ports(capture.shared.session_locked);
  info("the keyboard and mouse backend is ready");

  // The link.
  kr_link::LinkHandle link;
  std::shared_ptr<korvaned::files::TransfersService> files_service;
  std::optional<kr_link::LinkEventReceiver> link_events;
  {
    kr_link::net::LinkOptions options{seat,
                                      std::string(kr_core::kVersion),
                                      std::make_shared<korvaned::link::SharedRosterView>(shared),
                                      kr_link::quic::Seed{},
                                      seat_id,
                                      std::nullopt,
                                      settings.link.port,
                                      kr_core::Platform::Linux,
                                      blocking};
    const auto& seed = identity_file->seed.bytes();
    std::copy(seed.begin(), seed.end(), options.secret.begin());
    options.panic = chords.bindings.panic;
    kr_link::net::LinkNetOptions net;
    net.bulk = bulk;
    auto started = kr_link::net::start(executor, std::move(options), std::move(net));
    // Start wipes the copy it was handed; this one is wiped here.
    sodium_memzero(options.secret.data(), options.secret.size());
    if (started) {
      if (auto addr = started->link->listen_addr()) {
        info("listening for other computers on " + kr_link::quic::endpoint_text(*addr));
      } else {
        info("the link is up");
      }
      // Incoming files connections are taken while the link is still the link itself.
      auto incoming_files = started->link->take_file_connections();
      link = started->link;
      link_events.emplace(std::move(started->events));
      // File transfer runs only over a started link.
      const kr_store::EnvLookup env = [](std::string_view name) -> std::optional<std::string> {
        const char* v = std::getenv(std::string(name).c_str());
        return v ? std::optional<std::string>(v) : std::nullopt;
      };
      files_service = korvaned::files::start_files(
          executor, blocking, shared, started->link,
          korvaned::files::downloads_folder(env, dirs.data), std::move(incoming_files));
    } else {
      notes.warn_and_note("the link to other computers did not start: " +
                          started.error().message());
      link = std::make_shared<UnstartedLink>(started.error(), seat_id);
      link_events.emplace(closed_link_events());
    }
  }

  // Local API: the engine's request queue first, then the endpoint and its server; the engine
  // takes the requests.
  auto [requests_tx, requests_rx] =
      kr_rt::make_queue<kr_api::RequestItem>(kr_api::kRequestQueueRoom);
  {
    auto made = kr_api::Endpoint::create(kr_api::endpoint_path(dirs.run, kr_api::user_sid()));
    if (made) {
      kr_api::server::spawn(executor, std::move(*made), std::move(requests_tx), log_warning);
    } else {
      notes.warn_and_note("`korvane` commands cannot reach this daemon: " + made.error().message());
    }
  }

  // System notices: the interrupt and stop notices reach the engine through this queue.
  auto [events_tx, events_rx] = kr_rt::make_unbounded_queue<power::DaemonEvent>();
  // The speakers' mute, before the sound backend: its thread first unmutes what an earlier
  // korvaned left muted.
  auto sound_devices = kr_sys::pulse_sound_devices();
  auto speakers = kr_audio::SpeakerMute::start(dirs.data, sound_devices);
  // Sleep, wake, logout and shutdown, the session lock, the firewall and the power source.
  const SystemNotices system_notices =
      start_system_notices(events_tx, capture.shared.session_locked, settings.link.port);
  asio::co_spawn(executor, power::watch_interrupt(std::move(events_tx)), asio::detached);

  // The engine: built from everything above, then run until a stop ends it.
  engine::EngineParts parts;
  parts.clock = capture.shared.clock;
  parts.own_id = seat_id;
  parts.link = link;
  parts.files = files_service;
  // Sound through the session's sound server; nothing opens until a sound route asks.
  parts.sound = make_sound_backend(std::move(sound_devices), std::move(speakers));
  parts.injector = x11.injector;
  parts.ring = x11.ring;
  // Capture that cannot work (no input thread, or no X display) was logged by the input side;
  // the engine keeps why as a standing problem instead of probing it again.
  std::optional<std::string> no_capture = capture.input.start_error;
  if (!no_capture && capture.input.backend->capture_status() == kCaptureCannotWork) {
    auto probe = capture.input.backend->ready(true, true);
    if (!probe) no_capture = probe.error().message();
  }
  // The worker threads; capture that cannot work gets no thread, and the engine's readiness
  // checks are refused at once instead.
  workers::WorkerEnds worker_ends = start_daemon_workers(
      capture.shared.clock->start(), no_capture ? nullptr : capture.input.backend, parts.cells,
      std::move(x11.idle_clock), std::move(x11.displays), std::make_shared<X11ClipboardFactory>(),
      std::make_shared<panel::DdcPanelFactory>(
          settings_path, monitor.monitor.chosen()
                             ? std::optional<std::string>(monitor.monitor.chosen()->key)
                             : std::nullopt));
  parts.capture = no_capture
                      ? std::make_shared<BackendCapture>(
                            capture.input.backend, worker_ends.events_sender, parts.cells, false)
                      : worker_ends.capture;
  parts.pace = worker_ends.pacer.wake;
  parts.panel = worker_ends.panel;
  parts.clipboard = worker_ends.clipboard;
  parts.image_slot = worker_ends.image_slot;
  parts.monitor = monitor.monitor;
  if (!no_capture) parts.chords = capture.input.chords;
  parts.bindings = chords.bindings;
  parts.data_dir = dirs.data;
  parts.ring_turned_on = ring_turned_on;
  parts.gate_word = capture.shared.gate;
  parts.pointer = capture.shared.pointer;
  parts.other_os = settings.keys.other_os;
  // The pace thread wakes the engine when a pointer report's turn comes; without it the engine
  // wakes itself on the runtime's timer.
  parts.pace_thread = std::move(worker_ends.pacer.times);
  parts.lock = std::move(worker_ends.lock);
  parts.bluetooth = std::make_shared<engine::BluetoothChannel>(
      std::move(worker_ends.bluetooth), std::move(worker_ends.bluetooth_failed));
  // The headset follows the keyboard while the desk listens through it.
  parts.headset_steps = std::make_shared<engine::headset::Follow>();
  parts.power = system_notices.power_source;
  parts.ask_firewall = system_notices.ask_firewall;
  parts.roster = shared;
  parts.worker_tx = worker_ends.events_sender;
  // Received clipboard files reach the engine as a worker event.
  if (files_service) {
    files_service->transfers()->set_clipboard_hook(
        korvaned::files::clipboard_hook(worker_ends.events_sender));
  }
  parts.start_notes = notes.texts;
  if (no_capture) parts.start_notes.push_back(*no_capture);
  parts.own_name = std::string(seat.view());
  parts.log_file = kr_store::Dirs::log_file(dirs.logs);
  parts.settings = std::move(settings);
  parts.settings_path = settings_path;
  // Settings saves write (and fsync) on the blocking pool; the engine task goes on with keys.
  parts.settings_writer = [blocking](std::function<void()> write) {
    asio::post(blocking, std::move(write));
  };
  parts.roster_tx = roster_writer.sender;
  parts.idle = std::make_shared<workers::WorkerIdleWatch>(worker_ends.idle_record,
                                                          std::move(worker_ends.idle));
  auto core = std::make_unique<engine::Engine>(std::move(parts));
  std::promise<std::exception_ptr> ended;
  auto ended_future = ended.get_future();
  asio::co_spawn(executor,
                 run_engine(*core,
                            engine::EngineInputs{std::move(capture.events), std::move(*link_events),
                                                 std::move(requests_rx), std::move(events_rx),
                                                 std::move(worker_ends.events)},
                            faults.engine),
                 [&ended](std::exception_ptr failure) { ended.set_value(failure); });
  const std::exception_ptr failure = ended_future.get();
  if (failure) error("the engine ended abnormally: " + failure_text(failure));
  // The engine holds the last sender of the roster writer: with it gone, the writer finishes
  // what was asked of it and ends, so that peers.toml is whole when the process ends, after a
  // failure too.
  core.reset();
  { auto last_sender = std::move(roster_writer.sender); }
  if (roster_writer.thread.joinable()) roster_writer.thread.join();
  return !failure;
}

}  // namespace korvaned::daemon
