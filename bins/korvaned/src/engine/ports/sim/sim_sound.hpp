#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/ports/sound.hpp"

namespace korvaned::engine::sim {

// One sound device as the test sees it: what its checks answer, what was pushed to it and
// whether the engine still holds it.
struct SimDevice {
  struct Pushed {
    std::uint32_t seq = 0;
    std::uint64_t time_us = 0;
    std::vector<std::int16_t> samples;
  };

  mutable std::mutex lock;
  std::optional<std::string> error;
  std::optional<std::string> device_note;
  std::vector<Pushed> pushed;
  std::optional<bool> game;
  bool held = true;
  // What the stream's figures answer.
  std::optional<std::uint32_t> asked;
  kr_audio::PlaybackStats stats;

  void set(std::optional<std::string> check, std::optional<std::string> note) {
    std::lock_guard g(lock);
    error = std::move(check);
    device_note = std::move(note);
  }
  bool is_held() const {
    std::lock_guard g(lock);
    return held;
  }
  // What the last hint asked of the playback: game mode's short delay or not; none unasked.
  std::optional<bool> game_hint() const {
    std::lock_guard g(lock);
    return game;
  }
  std::vector<Pushed> pushes() const {
    std::lock_guard g(lock);
    return pushed;
  }
};

// A sound system without hardware: every capture and playback the engine starts is recorded
// with its device, and a start fails with the text the test chose.
class SimSound final : public SoundBackend {
 public:
  struct Capture {
    CaptureKind kind;
    std::shared_ptr<FrameSink> sink;
    std::shared_ptr<SimDevice> device;
  };
  struct Playback {
    PlaybackKind kind;
    std::uint8_t mode = 0;
    std::shared_ptr<SimDevice> device;
  };

  // While set, starts of that kind fail with the text.
  std::optional<std::string> capture_fails;
  std::optional<std::string> mic_capture_fails;
  std::optional<std::string> playback_fails;
  std::optional<std::string> mic_playback_fails;
  // The reason the headset's microphone cannot be captured here, when set.
  std::optional<std::string> mic_reason;
  // What the speakers' mute says now; the test sets it as the sound system would.
  std::atomic<bool> muted{false};

  // Every start, in order; the engine adds to them on its own thread, so a test on another
  // thread reads them through last_capture and last_playback.
  std::vector<Capture> captures;
  std::vector<Playback> playbacks;

  std::optional<std::string> mic_unsupported(bool, bool) override { return mic_reason; }

  kr_core::Result<std::unique_ptr<CaptureStream>, std::string> start_capture(
      CaptureKind kind, std::shared_ptr<FrameSink> sink) override {
    const auto& fails = kind == CaptureKind::OwnSound ? capture_fails : mic_capture_fails;
    if (fails) return kr_core::Err{*fails};
    auto device = std::make_shared<SimDevice>();
    std::lock_guard g(lock_);
    captures.push_back(Capture{kind, std::move(sink), device});
    return std::unique_ptr<CaptureStream>(std::make_unique<Stream>(device));
  }

  kr_core::Result<std::unique_ptr<PlaybackSink>, std::string> start_playback(
      PlaybackKind kind, std::uint8_t mode) override {
    const auto& fails = kind == PlaybackKind::PeerSound ? playback_fails : mic_playback_fails;
    if (fails) return kr_core::Err{*fails};
    auto device = std::make_shared<SimDevice>();
    std::lock_guard g(lock_);
    playbacks.push_back(Playback{kind, mode, device});
    return std::unique_ptr<PlaybackSink>(std::make_unique<Sink>(device));
  }

  bool mute_pending() override {
    std::lock_guard g(lock_);
    for (const auto& c : captures) {
      if (c.kind == CaptureKind::OwnSound && c.device->is_held()) return true;
    }
    return false;
  }

  bool speakers_muted() override { return muted.load(); }

  // The latest capture or playback of a kind, or none.
  std::optional<Capture> last_capture(CaptureKind kind) const {
    std::lock_guard g(lock_);
    for (auto it = captures.rbegin(); it != captures.rend(); ++it) {
      if (it->kind == kind) return *it;
    }
    return std::nullopt;
  }
  std::optional<Playback> last_playback(PlaybackKind kind) const {
    std::lock_guard g(lock_);
    for (auto it = playbacks.rbegin(); it != playbacks.rend(); ++it) {
      if (it->kind == kind) return *it;
    }
    return std::nullopt;
  }

 private:
  mutable std::mutex lock_;

  // What a capture and a playback share: the device they answer for, let go when dropped.
  class Handle {
   public:
    explicit Handle(std::shared_ptr<SimDevice> d) : d_(std::move(d)) {}
    ~Handle() {
      std::lock_guard g(d_->lock);
      d_->held = false;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    std::optional<std::string> error() const {
      std::lock_guard g(d_->lock);
      return d_->error;
    }
    std::optional<std::string> device_note() const {
      std::lock_guard g(d_->lock);
      return d_->device_note;
    }
    SimDevice& device() const { return *d_; }

   private:
    std::shared_ptr<SimDevice> d_;
  };

  class Stream final : public CaptureStream {
   public:
    explicit Stream(std::shared_ptr<SimDevice> d) : h_(std::move(d)) {}
    std::optional<std::string> check_open() override { return h_.error(); }
    std::optional<std::string> note() override { return h_.device_note(); }
    std::optional<std::uint32_t> asked_ms() override {
      std::lock_guard g(h_.device().lock);
      return h_.device().asked;
    }

   private:
    Handle h_;
  };

  class Sink final : public PlaybackSink {
   public:
    explicit Sink(std::shared_ptr<SimDevice> d) : h_(std::move(d)) {}
    void push(std::uint32_t seq, std::uint64_t time_us,
              std::span<const std::int16_t> samples) override {
      std::lock_guard g(h_.device().lock);
      h_.device().pushed.push_back({seq, time_us, {samples.begin(), samples.end()}});
    }
    void set_game(bool on) override {
      std::lock_guard g(h_.device().lock);
      h_.device().game = on;
    }
    std::optional<std::string> check_open() override { return h_.error(); }
    std::optional<std::string> note() override { return h_.device_note(); }
    kr_audio::PlaybackStats stats() override {
      std::lock_guard g(h_.device().lock);
      return h_.device().stats;
    }

   private:
    Handle h_;
  };
};

}  // namespace korvaned::engine::sim
