#include "x11/x11_backend.hpp"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "kr_rt/log.hpp"
#include "x11/texts.hpp"

namespace kr_input::x11 {

namespace {

constexpr const char* kTarget = "kr_input::x11";
// `begin` waits this long for the thread's answer and for every key to come up.
constexpr std::chrono::milliseconds kBeginBudget{950};
constexpr std::chrono::milliseconds kScanPause{10};
constexpr std::chrono::milliseconds kChordWait{1000};

// "0x26, 0x32": the keycodes held.
std::string keycode_list(const std::vector<std::uint8_t>& codes) {
  std::string out;
  for (std::uint8_t c : codes) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{:#04x}", c);
  }
  return out;
}

}  // namespace

CaptureError X11Input::not_started() const {
  return CaptureError::failed(fmt::format(texts::kNotStarted, start_error_));
}

bool X11Input::locked() const {
  return shared_.session_locked && shared_.session_locked->load(std::memory_order_relaxed) != 0;
}

kr_core::Result<LockState, CaptureError> X11Input::begin(bool hook_motion, bool keyboard,
                                                         bool mouse) {
  const auto deadline = std::chrono::steady_clock::now() + kBeginBudget;
  if (!started()) return kr_core::Err{not_started()};
  if (locked()) return kr_core::Err{CaptureError::blocked(texts::kSessionLocked)};

  auto [tx, rx] = kr_rt::make_oneshot<kr_core::Status<CaptureError>>();
  if (!link_->post(command::Begin{std::move(tx), keyboard, mouse, hook_motion})) {
    end(false);
    return kr_core::Err{CaptureError::failed(texts::kNoAnswer)};
  }
  auto answer = rx.recv_until(deadline);
  if (!answer) {
    end(false);
    return kr_core::Err{CaptureError::failed(texts::kNoAnswer)};
  }
  if (!answer->ok()) return kr_core::Err{std::move(answer->error())};

  // Wait for every key and button to come up, so none is left half-way.
  for (;;) {
    const std::vector<std::uint8_t> held = link_->conn().held_keycodes();
    const bool button = link_->conn().button_down();
    if (held.empty() && !button) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      end(false);
      kr_rt::log::warn(kTarget,
                       fmt::format("Move was refused because X11 still reports these keycodes "
                                   "down: {}{}",
                                   keycode_list(held), button ? " and a mouse button" : ""));
      return kr_core::Err{CaptureError::key_held()};
    }
    std::this_thread::sleep_for(kScanPause);
  }
  const auto [caps, num] = link_->conn().locks();
  return LockState{caps, num};
}

void X11Input::end(bool keep) {
  post(command::End{keep});
}

kr_core::Result<bool, CaptureError> X11Input::ready(bool, bool) {
  if (!started()) return kr_core::Err{not_started()};
  if (locked()) {
    if (!InputFlags::get(shared_.flags->hooks_in)) InputFlags::set(shared_.flags->lost, true);
    return kr_core::Err{CaptureError::blocked(texts::kSessionLocked)};
  }
  if (!InputFlags::get(shared_.flags->hooks_in)) InputFlags::set(shared_.flags->lost, false);
  const bool held = !link_->conn().held_keycodes().empty() || link_->conn().button_down();
  return held || InputFlags::get(shared_.flags->keys_held);
}

bool X11Input::hook_state() {
  return InputFlags::get(shared_.flags->per_monitor_aware) &&
         (InputFlags::get(shared_.flags->motion_hook) ||
          InputFlags::get(shared_.flags->motion_switched));
}

bool X11Input::per_monitor_aware() {
  return InputFlags::get(shared_.flags->per_monitor_aware);
}

void X11Input::set_keys(CaptureKeys keys) {
  post(command::SetKeys{std::move(keys)});
}

std::uint8_t X11Input::capture_status() {
  if (!started() || InputFlags::get(shared_.flags->lost)) return 3;
  return InputFlags::get(shared_.flags->hooks_in) ? 2 : 1;
}

kr_core::Status<CaptureError> X11Input::command(command::SetEdges edges) {
  if (!started()) {
    // Stopping a watch that cannot exist succeeds.
    if (edges.watch.kind == EdgeWatchRecord::Kind::Stop) return kr_core::kOk;
    return kr_core::Err{not_started()};
  }
  post(std::move(edges));
  return kr_core::kOk;
}

void X11Input::put_cursor(std::int32_t x, std::int32_t y) {
  post(command::PutCursor{x, y});
}

void X11Input::watch_shake(bool on) {
  post(command::WatchShake{on});
}

kr_core::Status<ChordError> X11Chords::register_chords(std::vector<ChordSpec> chords) {
  if (!link_ || !start_error_.empty()) {
    return kr_core::Err{ChordError::text(fmt::format(texts::kNotStarted, start_error_))};
  }
  const auto deadline = std::chrono::steady_clock::now() + kChordWait;
  auto [tx, rx] = kr_rt::make_oneshot<kr_core::Status<ChordError>>();
  if (!link_->post(command::RegisterChords{std::move(tx), std::move(chords)})) {
    return kr_core::Err{ChordError::text(texts::kChordsNoAnswer)};
  }
  auto answer = rx.recv_until(deadline);
  if (!answer) return kr_core::Err{ChordError::text(texts::kChordsNoAnswer)};
  return std::move(*answer);
}

void X11Chords::clear() {
  if (link_) link_->post(command::ClearChords{});
}

}  // namespace kr_input::x11
