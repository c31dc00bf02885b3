#pragma once
// The body of a sound thread: opens its stream, keeps it while it works, reopens it when it
// stops, waits for a device while there is none, and gives up after three quick failures in a
// row. Also the stream error handler that turns the device layer's errors into reopen requests,
// log lines or the final failure.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kr_audio/sink.hpp"
#include "kr_core/result.hpp"
#include "kr_rt/queue.hpp"
#include "kr_sys/sound.hpp"

namespace kr_audio {

using kr_sys::SoundError;

// A running stream; dropping `stream` stops it. `is_default_output`, when set, tells whether the
// device it opened by name is still the default output.
struct OpenedStream {
  std::shared_ptr<void> stream;
  std::function<bool()> is_default_output;
};

// Opens a stream whose errors are reported as open number `attempt`.
using StreamOpener =
    std::function<kr_core::Result<OpenedStream, SoundError>(std::uint64_t attempt)>;

struct DeviceLoop {
  kr_rt::Receiver<SoundCommand> commands;
  std::shared_ptr<StreamCells> cells;
  StreamOpener open;
  OpenRegistry* registry = &OpenRegistry::process();
  // The wait between tries; also the shortest run that counts as working, and how often the
  // default output is checked.
  std::chrono::steady_clock::duration retry = std::chrono::seconds(1);
};

// Runs until told to stop, the channel closes, or the third quick failure in a row.
void run_device_loop(DeviceLoop loop);

// Where a stream's errors go.
struct StreamErrorRoute {
  kr_rt::Sender<SoundCommand> commands;
  std::shared_ptr<StreamCells> cells;
  std::string label;  // "sound playback stopped" or "sound capture stopped"
  std::uint64_t attempt = 0;
};

// The device layer's error kinds: 0 busy, 1 route changed, 2 device not available, 3 host not
// available, 4 invalid argument, 5 permission denied, 6 real-time refused, 7 resource limit,
// 8 configuration invalid, 9 configuration not supported, 10 operation not supported,
// 11 underrun or overrun, 12 backend error, 13 other.
std::string_view stream_error_description(std::uint8_t kind);

// Called on the device layer's thread with one error of a stream; `message` is the layer's own
// text, else the kind's description is used.
void on_stream_error(StreamErrorRoute& route, std::uint8_t kind,
                     std::optional<std::string> message);

}  // namespace kr_audio
