#pragma once

#include "engine/ports/sound.hpp"

namespace korvaned::engine {

// The sound system of a korvaned that runs none: every start fails and says so.
class NoSound final : public SoundBackend {
 public:
  static constexpr const char* kWhy = "this korvaned runs no sound system";

  std::optional<std::string> mic_unsupported(bool, bool) override { return std::string(kWhy); }
  kr_core::Result<std::unique_ptr<CaptureStream>, std::string> start_capture(
      CaptureKind, std::shared_ptr<FrameSink>) override {
    return kr_core::Err{std::string(kWhy)};
  }
  kr_core::Result<std::unique_ptr<PlaybackSink>, std::string> start_playback(
      PlaybackKind, std::uint8_t) override {
    return kr_core::Err{std::string(kWhy)};
  }
  bool mute_pending() override { return false; }
  bool speakers_muted() override { return false; }
};

}  // namespace korvaned::engine
