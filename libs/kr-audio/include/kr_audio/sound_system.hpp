#pragma once
// The sound system the engine drives: captures of this computer's sound or its microphone, and
// playbacks of another computer's sound or of a microphone it lends, each on a sound thread of
// its own over the platform's sound devices.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kr_audio/convert.hpp"
#include "kr_audio/device_loop.hpp"
#include "kr_audio/sink.hpp"
#include "kr_audio/speaker_mute.hpp"
#include "kr_core/result.hpp"
#include "kr_sys/sound.hpp"

namespace kr_audio {

// A running capture; dropping it ends the capture.
class CaptureStream {
 public:
  CaptureStream(DeviceHandle handle, std::shared_ptr<void> hold)
      : handle_(std::move(handle)), hold_(std::move(hold)) {}
  std::optional<std::string> check_open(SoundClock::time_point now = SoundClock::now()) const {
    return handle_.check_open(now);
  }
  std::optional<std::string> note() const { return handle_.note(); }

 private:
  DeviceHandle handle_;
  // What the stream keeps counted while it runs; let go before the handle (declared after it),
  // so the speakers are told of the end before the capture stops.
  std::shared_ptr<void> hold_;
};

class SoundSystem {
 public:
  // `mute`: the speakers' mute that every capture of this computer's own sound is guarded by;
  // none leaves the speakers as they are.
  explicit SoundSystem(std::shared_ptr<kr_sys::SoundDevices> devices,
                       OpenRegistry& registry = OpenRegistry::process(),
                       std::shared_ptr<SpeakerMute> mute = nullptr);

  // Every computer here can take a lent microphone: the sound server makes a virtual one.
  std::optional<std::string> mic_unsupported(bool, bool) const { return std::nullopt; }

  // Captures the microphone (mono frames) or this computer's own sound (stereo frames).
  kr_core::Result<std::unique_ptr<CaptureStream>, SoundError> start_capture(bool microphone,
                                                                            FrameSink sink);
  // Plays another computer's sound on the default output, or the microphone it lends into the
  // virtual microphone (mono frames); the virtual microphone goes when the last such playback
  // ends.
  kr_core::Result<std::unique_ptr<PlaybackSink>, SoundError> start_playback(
      bool microphone_in, std::uint8_t playout_mode);

  // Whether a capture of this computer's own sound is held.
  bool capture_running() const;
  // The speakers' mute: whether the speakers thread has work not yet carried out, and whether
  // the speakers are muted now.
  bool mute_pending() const { return mute_ && mute_->mute_pending(); }
  bool speakers_muted() const { return mute_ && mute_->speakers_muted(); }

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  OpenRegistry& registry_;
  std::shared_ptr<SpeakerMute> mute_;
};

}  // namespace kr_audio
