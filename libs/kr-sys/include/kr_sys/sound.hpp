#pragma once

// Sound devices: the sound server's outputs (opened by name, the default one watched), capture
// of an output's sound or of a microphone, and the virtual microphone that a microphone lent by
// another computer plays into. Each open stream runs on the device layer's own thread and calls
// back from there.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kr_core/result.hpp"

namespace kr_sys {

// A device's sample type as the device layer names it.
enum class SampleType : std::uint8_t {
  I8,
  I16,
  I24,
  I32,
  I64,
  U8,
  U16,
  U24,
  U32,
  U64,
  F32,
  F64,
  DsdU8,
  DsdU16,
  DsdU32,
};
// The bytes of one sample of the type.
std::size_t sample_bytes(SampleType t);

// The sound code's error: 0 not possible on this computer, 1 no device of the kind asked for,
// 2 a step with a device failed or no sound thread could start.
struct SoundError {
  std::uint8_t kind = 2;
  std::string text;
  bool operator==(const SoundError&) const = default;
};

inline constexpr std::string_view kNoSoundOutput = "this computer has no sound output";
inline constexpr std::string_view kNoMicrophone = "this computer has no microphone";
// The description of the virtual microphone; never chosen as a microphone itself.
inline constexpr std::string_view kVirtualMicrophoneName = "Korvane Microphone";
// The sink a lent microphone plays into; its monitor is the virtual microphone's source.
inline constexpr std::string_view kVirtualMicrophoneSink = "korvane_mic";

// The sink that this computer's sound goes to while it is sent: made the default in place of the
// speakers, it plays nothing here, and the capture of the default output's sound follows it.
inline constexpr std::string_view kSendSink = "korvane_send";

// Whether an output is muted for the sending: muted while the send sink stands in for it as the
// default, gone when the server names no output so.
enum class MuteState : std::uint8_t { Muted, NotMuted, Gone };

inline constexpr std::string_view kOutputNotThere = "the sound output is not there any more";
inline constexpr std::string_view kOutputNotEnabled =
    "the sound output is not plugged in or not enabled";

// What a device gives or takes: samples interleaved in the device's channel order (WAVE order:
// channel 3 is LFE), native byte order.
struct DeviceFormat {
  std::string description;  // empty when the device has none
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  SampleType type = SampleType::F32;
};

// A stream's errors, reported on the device layer's thread: the layer's kind (0 busy, 1 route
// changed, 2 device not available, 3 host not available, 4 invalid argument, 5 permission
// denied, 6 real-time refused, 7 resource limit, 8 configuration invalid, 9 configuration not
// supported, 10 operation not supported, 11 underrun or overrun, 12 backend error, 13 other)
// and its own message when it has one.
using StreamFault = std::function<void(std::uint8_t kind, std::optional<std::string> message)>;

// What an output stream calls: `fill` writes the whole of `out` in the device's format, with the
// sound already queued ahead of it in microseconds; `latency` tells the output's delay.
struct OutputCallbacks {
  std::function<void(std::span<std::uint8_t> out, std::uint64_t queued_us)> fill;
  std::function<void(std::uint32_t latency_us)> latency;
};

// What a capture stream calls with each buffer in the device's format, with how long ago its
// first sample was taken, in microseconds.
using CaptureData = std::function<void(std::span<const std::uint8_t> in, std::uint64_t age_us)>;

// Told the device's format before the stream starts; refusing it (a sample type the caller
// cannot convert) fails the open with that error.
using PrepareOutput =
    std::function<kr_core::Result<OutputCallbacks, SoundError>(const DeviceFormat&)>;
using PrepareCapture = std::function<kr_core::Result<CaptureData, SoundError>(const DeviceFormat&)>;

struct OutputRequest {
  // Empty: the default output. Otherwise the output of that name (the virtual microphone's).
  std::string device;
  // 0: the device's own channel count; otherwise this count, converted by the server.
  std::uint16_t channels = 0;
  // The program's sentence for a default output that cannot be opened.
  std::string label = "the sound output cannot be opened";
  PrepareOutput prepare;
  StreamFault fault;
  // Called on the layer's thread when the server's default output may have changed.
  std::function<void()> default_changed;
};

struct CaptureRequest {
  bool microphone = false;  // else the default output's own sound
  PrepareCapture prepare;
  StreamFault fault;
  std::function<void()> default_changed;
};

// A running stream; dropping it stops it and waits for the layer's thread to let it go.
class SoundStream {
 public:
  virtual ~SoundStream() = default;
};

struct OpenedDevice {
  std::unique_ptr<SoundStream> stream;
  DeviceFormat format;
  // Present for a stream on the default output (or its sound): whether that output is still
  // the default.
  std::function<bool()> is_default_output;
};

class SoundDevices {
 public:
  virtual ~SoundDevices() = default;
  virtual kr_core::Result<OpenedDevice, SoundError> open_output(OutputRequest request) = 0;
  virtual kr_core::Result<OpenedDevice, SoundError> open_capture(CaptureRequest request) = 0;
  // Makes the virtual microphone unless it is there already (a pair left over is reused).
  virtual kr_core::Status<SoundError> add_virtual_microphone() = 0;
  // Takes the virtual microphone away; nothing when it is not there.
  virtual void remove_virtual_microphone() = 0;

  // The speakers' mute; an output is named by its id, the server's name for it.
  // The default output's id.
  virtual kr_core::Result<std::string, SoundError> default_output_id() = 0;
  // Muted: the send sink is the default; NotMuted: another output is; Gone: no output has
  // that id. An output that is there but unplugged is an error, not Gone.
  virtual kr_core::Result<MuteState, SoundError> get_mute(const std::string& id) = 0;
  // On: the send sink (made when missing) becomes the default, and the server moves the
  // streams that follow the default onto it; this program's captures of the output's sound are
  // moved onto the send sink's first, so that none of the sound that moves is lost. Off: the
  // output is the default again. The output's own mute and volume are never touched.
  virtual kr_core::Status<SoundError> set_mute(const std::string& id, bool on) = 0;
  // Takes the send sink away once nothing is muted; streams left on it go where the server
  // puts them. Nothing when it is not there.
  virtual void remove_send_sink() = 0;
  // Takes the send sink off the default when an output could not be made the default again:
  // the output `id` when the server takes it, else an output of the server's own choosing (a
  // server that keeps the send sink loses it). Nothing when the send sink is not the default.
  virtual void leave_send_sink(const std::string& id) = 0;
};

// The sound server's devices. `server`: the server's address, else the usual one of this
// session. A server is never started for them.
std::shared_ptr<SoundDevices> pulse_sound_devices(std::optional<std::string> server = std::nullopt);

}  // namespace kr_sys
