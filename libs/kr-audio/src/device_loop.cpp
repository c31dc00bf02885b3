#include "kr_audio/device_loop.hpp"

#include <fmt/format.h>

#include "kr_rt/log.hpp"

namespace kr_audio {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kQuickFailuresAllowed = 2;

// Why a run ended: told to stop, or a reason to reopen; `follow` when the default output moved
// away from a stream that works.
struct RunEnd {
  bool stop = false;
  std::string reason;
  bool follow = false;
};

RunEnd run_until_reopen(DeviceLoop& loop, const OpenedStream& stream, std::uint64_t attempt) {
  for (;;) {
    auto r = stream.is_default_output ? loop.commands.recv_for(loop.retry)
                                      : loop.commands.recv_until(kr_rt::Signal::TimePoint::max());
    if (!r.ok()) {
      if (r.error() == kr_rt::RecvError::closed) return {true, {}};
      if (!stream.is_default_output()) return {false, "the default is another device now", true};
      continue;
    }
    if (r->kind == SoundCommand::Kind::Stop) return {true, {}};
    // A reopen from a stream already replaced is dropped.
    if (r->attempt == attempt) return {false, r->text, r->follow};
  }
}

// Waits one retry, dropping reopen requests; false when told to stop meanwhile.
bool wait_for_stop(DeviceLoop& loop) {
  const auto deadline = Clock::now() + loop.retry;
  for (;;) {
    auto r = loop.commands.recv_until(deadline);
    if (!r.ok()) return r.error() == kr_rt::RecvError::timed_out;
    if (r->kind == SoundCommand::Kind::Stop) return false;
  }
}

}  // namespace

void run_device_loop(DeviceLoop loop) {
  std::uint64_t attempt = 1;
  int failures = 0;
  for (;;) {
    auto opened = [&] {
      const auto asked = Clock::now();
      OpenRegistry::Entry entry(*loop.registry, asked);
      loop.cells->set_open_asked(asked);
      auto r = loop.open(attempt);
      loop.cells->set_open_asked(std::nullopt);
      return r;
    }();
    std::string quick;  // the reason of a quick failure
    if (opened.ok()) {
      if (auto note = loop.cells->note()) {
        loop.cells->set_note(std::nullopt);
        kr_rt::log::info(kDeviceLogTarget,
                         fmt::format("sound: a device is there again (it waited: {})", *note));
      }
      const auto started = Clock::now();
      RunEnd end = run_until_reopen(loop, *opened, attempt);
      opened->stream.reset();  // the stream is released here
      if (end.stop) return;
      const bool worked = Clock::now() - started >= loop.retry;
      // Following the default is no failure, however soon it comes: the sound must not wait.
      if (worked || end.follow) {
        kr_rt::log::info(kDeviceLogTarget,
                         fmt::format("sound: {}; opening the default again", end.reason));
        if (worked) failures = 0;
        ++attempt;
        continue;
      }
      quick = std::move(end.reason);
    } else if (opened.error().kind == 1) {
      // Nothing to open: wait for a device as long as it takes, saying so once per reason.
      const std::string& text = opened.error().text;
      if (loop.cells->note() != text) {
        kr_rt::log::info(kDeviceLogTarget, fmt::format("sound: {}; waiting for one", text));
      }
      loop.cells->set_note(text);
      if (!wait_for_stop(loop)) return;
      failures = 0;
      ++attempt;
      continue;
    } else {
      quick = opened.error().text;
    }
    if (failures == kQuickFailuresAllowed) {
      loop.cells->set_failure(quick);
      return;
    }
    kr_rt::log::info(kDeviceLogTarget, fmt::format("sound: {}; trying again", quick));
    if (!wait_for_stop(loop)) return;
    ++failures;
    ++attempt;
  }
}

std::string_view stream_error_description(std::uint8_t kind) {
  switch (kind) {
    case 0:
      return "The requested device is temporarily busy. Another application or stream may be "
             "using it.";
    case 1:
      return "The audio route changed. The stream was automatically rerouted to a different "
             "device.";
    case 2:
      return "The requested audio device is not available. It may have been disconnected.";
    case 3:
      return "The requested audio host is not available. The subsystem or daemon may not be "
             "installed or running.";
    case 4:
      return "Invalid input or argument.";
    case 5:
      return "Permission denied. Grant the required access and retry.";
    case 6:
      return "Real-time scheduling was refused for the audio thread. Audio may be subject to "
             "increased latency or glitches under load.";
    case 7:
      return "An OS resource limit was reached. Freeing resources and retrying may succeed.";
    case 8:
      return "The stream configuration is no longer valid and must be rebuilt.";
    case 9:
      return "The requested stream configuration is not supported by the device.";
    case 10:
      return "The requested operation is not supported.";
    case 11:
      return "A buffer underrun or overrun occurred.";
    case 12:
      return "The audio backend returned an unclassified error.";
    default:
      return "An error occurred.";
  }
}

void on_stream_error(StreamErrorRoute& route, std::uint8_t kind,
                     std::optional<std::string> message) {
  const std::string text = message ? *message : std::string(stream_error_description(kind));
  switch (kind) {
    case 0:
    case 2:
    case 8:
      (void)route.commands.try_send(
          SoundCommand::reopen(fmt::format("{}: {}", route.label, text), route.attempt));
      return;
    case 6:
    case 11:
      kr_rt::log::debug(kDeviceLogTarget, fmt::format("sound: {}", text));
      return;
    case 1:
      kr_rt::log::info(kDeviceLogTarget, fmt::format("sound: {}", text));
      return;
    default:
      route.cells->set_failure(fmt::format("{}: {}", route.label, text));
      return;
  }
}

}  // namespace kr_audio
