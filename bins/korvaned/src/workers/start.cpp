#include "workers/start.hpp"

#include "kr_rt/log.hpp"

namespace korvaned::workers {
namespace {

// Starts `body` as thread `name` and lets it run on its own; on refusal logs `line` with the
// system's text in place of "{}" and gives that text (the body, with what it holds, is dropped).
std::optional<std::string> start_thread(const Spawner& spawn, std::string name,
                                        std::function<void()> body, std::string_view target,
                                        kr_rt::log::Level level, std::string_view line) {
  auto thread = spawn(std::move(name), std::move(body));
  if (thread) {
    thread->detach();
    return std::nullopt;
  }
  std::string detail = thread.error().detail();
  std::string text(line);
  if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, detail);
  kr_rt::log::write(target, level, text);
  return detail;
}

}  // namespace

Spawner system_spawner() {
  return [](std::string name, std::function<void()> body) {
    return kr_rt::spawn_named(std::move(name), std::move(body));
  };
}

WorkerEnds start_workers(WorkerInputs inputs, const Spawner& spawn) {
  auto [events_tx, events_rx] = kr_rt::make_unbounded_queue<engine::WorkerEvent>();
  auto [lock_tx, lock_rx] = kr_rt::make_unbounded_queue<LockRequest>();
  // The body owns the receiver; a refused body is dropped with it, which closes the queue.
  auto lock_body = [rx = std::make_shared<kr_rt::Receiver<LockRequest>>(std::move(lock_rx)),
                    session = inputs.session_lock,
                    events = events_tx]() mutable { run_lock(std::move(*rx), *session, events); };
  start_thread(spawn, "korvaned-lock", std::move(lock_body), "korvaned::engine::lock",
               kr_rt::log::Level::warn, "locking could not get a thread of its own ({})");

  auto [capture_tx, capture_rx] = kr_rt::make_unbounded_queue<engine::CaptureRequest>();
  auto cells = inputs.cells;
  if (inputs.input) {
    // The starting values are read here, before the thread owns the backend's use.
    read_capture_cells(*inputs.input, *cells);
    auto capture_body =
        [rx = std::make_shared<kr_rt::Receiver<engine::CaptureRequest>>(std::move(capture_rx)),
         input = inputs.input, events = events_tx,
         cells]() mutable { run_capture(std::move(*rx), *input, events, cells); };
    start_thread(spawn, "korvaned-capture", std::move(capture_body), "korvaned::engine::capture",
                 kr_rt::log::Level::error,
                 "keyboard capture could not start its thread ({}); moves will be refused. "
                 "Restart korvaned, and report this with the log");
  } else {
    { auto dropped = std::move(capture_rx); }  // no input side: capture requests fail
  }
  auto capture = std::make_shared<CaptureWorkerChannel>(std::move(capture_tx));

  auto [displays_tx, displays_rx] = kr_rt::make_unbounded_queue<kr_core::Unit>();
  auto displays_body =
      [rx = std::make_shared<kr_rt::Receiver<kr_core::Unit>>(std::move(displays_rx)),
       source = inputs.displays,
       events = events_tx]() mutable { run_display_watch(std::move(*rx), *source, events); };
  start_thread(spawn, "korvaned-displays", std::move(displays_body), "korvaned::engine::edge",
               kr_rt::log::Level::warn,
               "the displays could not be read on a thread of their own ({})");

  auto [panel_tx, panel_rx] = kr_rt::make_unbounded_queue<engine::PanelRequest>();
  std::shared_ptr<engine::PanelChannel> panel =
      std::make_shared<PanelWorkerChannel>(std::move(panel_tx));
  auto panel_body =
      [rx = std::make_shared<kr_rt::Receiver<engine::PanelRequest>>(std::move(panel_rx)),
       factory = inputs.panel, events = events_tx,
       channel = std::weak_ptr<engine::PanelChannel>(panel)]() mutable {
        run_panel(std::move(*rx), *factory, events, channel);
      };
  start_thread(spawn, "korvaned-panel", std::move(panel_body), "korvaned::panel",
               kr_rt::log::Level::error,
               "the monitor writer could not start its thread ({}); monitor switches will time "
               "out. Restart korvaned, and report this with the log");

  auto [bluetooth_tx, bluetooth_rx] = kr_rt::make_unbounded_queue<BluetoothRequest>();
  auto bluetooth_body =
      [rx = std::make_shared<kr_rt::Receiver<BluetoothRequest>>(std::move(bluetooth_rx)),
       events = events_tx, factory = inputs.bluetooth]() mutable {
        run_bluetooth(std::move(*rx), std::move(factory), events);
      };
  std::optional<std::string> bluetooth_failed =
      start_thread(spawn, "korvaned-bluetooth", std::move(bluetooth_body), "korvaned::bluetooth",
                   kr_rt::log::Level::error,
                   "the Bluetooth thread could not start ({}): the headset will not follow the "
                   "keyboard. Restart korvaned, and report this with the log");

  auto [clip_tx, clip_rx] = kr_rt::make_unbounded_queue<engine::ClipboardRequest>();
  auto image_slot = std::make_shared<engine::ImageSlot>();
  if (inputs.clipboard) {
    auto clip_body =
        [rx = std::make_shared<kr_rt::Receiver<engine::ClipboardRequest>>(std::move(clip_rx)),
         factory = inputs.clipboard, events = events_tx,
         image_slot]() mutable { run_clipboard(std::move(*rx), *factory, events, image_slot); };
    start_thread(spawn, "korvaned-clipboard", std::move(clip_body), "korvaned::clipboard",
                 kr_rt::log::Level::error,
                 "the clipboard could not start its thread ({}); the clipboard stays on each "
                 "computer. Restart korvaned, and report this with the log");
  } else {
    { auto dropped = std::move(clip_rx); }  // no clipboard: every request fails
  }

  Pacer pacer;
  pacer.start = inputs.start;
  auto [pace_tx, pace_rx] = kr_rt::make_unbounded_queue<std::uint64_t>();
  auto pace_body = [rx = std::make_shared<kr_rt::Receiver<std::uint64_t>>(std::move(pace_rx)),
                    start = inputs.start,
                    wake = pacer.wake]() mutable { run_pace(std::move(*rx), start, wake); };
  if (!start_thread(spawn, "korvaned-pace", std::move(pace_body), "korvaned::engine::pacer",
                    kr_rt::log::Level::warn,
                    "no thread to pace the pointer ({}): a report that must wait its turn leaves "
                    "on the runtime's timer, a millisecond or more later")) {
    pacer.times = std::move(pace_tx);
  }

  auto [idle_tx, idle_rx] = kr_rt::make_unbounded_queue<kr_core::Unit>();
  auto record = std::make_shared<IdleRecord>();
  auto idle_body = [rx = std::make_shared<kr_rt::Receiver<kr_core::Unit>>(std::move(idle_rx)),
                    start = inputs.start, record, clock = inputs.idle_clock]() mutable {
    run_idle(std::move(*rx), start, record, *clock);
  };
  start_thread(spawn, "korvaned-idle", std::move(idle_body), "korvaned::engine::activity",
               kr_rt::log::Level::warn,
               "the thread that asks when this computer was last used could not start ({}): "
               "sound cannot follow the computer used last");
  return WorkerEnds{
      std::move(events_rx),  std::move(events_tx),
      std::move(lock_tx),    std::move(capture),
      std::move(cells),      std::move(displays_tx),
      std::move(panel),      std::move(bluetooth_tx),
      std::move(pacer),      std::move(idle_tx),
      std::move(record),     std::make_shared<ClipboardWorkerChannel>(std::move(clip_tx)),
      std::move(image_slot), std::move(bluetooth_failed)};
}

}  // namespace korvaned::workers
