#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kr_audio/sink.hpp"
#include "kr_core/result.hpp"

// What the engine uses of the sound system. Frames reach the engine's sender through FrameSink,
// so the sound side never depends on the engine or the link.
namespace korvaned::engine {

enum class CaptureKind : std::uint8_t { OwnSound = 0, Microphone = 1 };
enum class PlaybackKind : std::uint8_t { PeerSound = 0, Microphone = 1 };

// Takes each 10 ms frame of a running capture, on the capture's own thread; the sink stamps it
// with its own time.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void send_frame(std::span<const std::int16_t> samples, bool mono) = 0;
};

class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  // The error of a device that did not open in time or broke; none while healthy.
  virtual std::optional<std::string> check_open() = 0;
  virtual std::optional<std::string> note() = 0;
  // The delay the capture device asked for, in milliseconds, when it asked for one.
  virtual std::optional<std::uint32_t> asked_ms() = 0;
};

class PlaybackSink {
 public:
  virtual ~PlaybackSink() = default;
  virtual void push(std::uint32_t seq, std::uint64_t time_us,
                    std::span<const std::int16_t> samples) = 0;
  virtual void set_game(bool on) = 0;
  virtual std::optional<std::string> check_open() = 0;
  virtual std::optional<std::string> note() = 0;
  // The buffer's and the output's figures, for the status.
  virtual kr_audio::PlaybackStats stats() = 0;
};

class SoundBackend {
 public:
  virtual ~SoundBackend() = default;
  virtual std::optional<std::string> mic_unsupported(bool a, bool b) = 0;
  virtual kr_core::Result<std::unique_ptr<CaptureStream>, std::string> start_capture(
      CaptureKind kind, std::shared_ptr<FrameSink> sink) = 0;
  // `mode` 0 to 2; 2 in game mode.
  virtual kr_core::Result<std::unique_ptr<PlaybackSink>, std::string> start_playback(
      PlaybackKind kind, std::uint8_t mode) = 0;
  // True until the speakers muted for an own-sound capture that ended are playing again.
  virtual bool mute_pending() = 0;
  // Whether this computer's speakers are muted now (they are while its own sound is sent).
  virtual bool speakers_muted() = 0;
};

}  // namespace korvaned::engine
