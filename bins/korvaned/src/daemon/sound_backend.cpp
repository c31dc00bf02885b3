#include "daemon/sound_backend.hpp"

#include "kr_audio/sound_system.hpp"

namespace korvaned::daemon {

namespace {

class AudioCapture final : public engine::CaptureStream {
 public:
  explicit AudioCapture(std::unique_ptr<kr_audio::CaptureStream> s) : s_(std::move(s)) {}
  std::optional<std::string> check_open() override { return s_->check_open(); }
  std::optional<std::string> note() override { return s_->note(); }
  // The sound server gives the delay it chose, not one the device asked for.
  std::optional<std::uint32_t> asked_ms() override { return std::nullopt; }

 private:
  std::unique_ptr<kr_audio::CaptureStream> s_;
};

class AudioPlayback final : public engine::PlaybackSink {
 public:
  explicit AudioPlayback(std::unique_ptr<kr_audio::PlaybackSink> s) : s_(std::move(s)) {}
  void push(std::uint32_t seq, std::uint64_t time_us,
            std::span<const std::int16_t> samples) override {
    s_->push(seq, time_us, samples);
  }
  void set_game(bool on) override { s_->set_game(on); }
  std::optional<std::string> check_open() override { return s_->check_open(); }
  std::optional<std::string> note() override { return s_->note(); }
  kr_audio::PlaybackStats stats() override { return s_->stats(); }

 private:
  std::unique_ptr<kr_audio::PlaybackSink> s_;
};

class AudioBackend final : public engine::SoundBackend {
 public:
  AudioBackend(std::shared_ptr<kr_sys::SoundDevices> devices,
               std::shared_ptr<kr_audio::SpeakerMute> mute)
      : sound_(std::move(devices), kr_audio::OpenRegistry::process(), std::move(mute)) {}

  std::optional<std::string> mic_unsupported(bool a, bool b) override {
    return sound_.mic_unsupported(a, b);
  }

  kr_core::Result<std::unique_ptr<engine::CaptureStream>, std::string> start_capture(
      engine::CaptureKind kind, std::shared_ptr<engine::FrameSink> sink) override {
    const bool microphone = kind == engine::CaptureKind::Microphone;
    auto r = sound_.start_capture(microphone, [sink, microphone](std::vector<std::int16_t> f) {
      sink->send_frame(f, microphone);
    });
    if (!r) return kr_core::Err{std::move(r.error().text)};
    return std::unique_ptr<engine::CaptureStream>(std::make_unique<AudioCapture>(std::move(*r)));
  }

  kr_core::Result<std::unique_ptr<engine::PlaybackSink>, std::string> start_playback(
      engine::PlaybackKind kind, std::uint8_t mode) override {
    auto r = sound_.start_playback(kind == engine::PlaybackKind::Microphone, mode);
    if (!r) return kr_core::Err{std::move(r.error().text)};
    return std::unique_ptr<engine::PlaybackSink>(std::make_unique<AudioPlayback>(std::move(*r)));
  }

  bool mute_pending() override { return sound_.mute_pending(); }
  bool speakers_muted() override { return sound_.speakers_muted(); }

 private:
  kr_audio::SoundSystem sound_;
};

}  // namespace

std::shared_ptr<engine::SoundBackend> make_sound_backend(
    std::shared_ptr<kr_sys::SoundDevices> devices, std::shared_ptr<kr_audio::SpeakerMute> mute) {
  return std::make_shared<AudioBackend>(std::move(devices), std::move(mute));
}

}  // namespace korvaned::daemon
