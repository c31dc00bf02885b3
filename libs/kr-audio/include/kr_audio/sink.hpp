#pragma once
// What a running sound stream shares with its sound thread (the device handle and the registry of
// device opens under way), and the playback sink: the jitter buffer another computer's frames go
// into, its figures for the status, and the summary it writes when the playback ends.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kr_audio/jitter.hpp"
#include "kr_rt/queue.hpp"

namespace kr_audio {

using SoundClock = std::chrono::steady_clock;
inline constexpr std::chrono::seconds kOpenLimit{5};
// The log target of the sound threads and their devices.
inline constexpr std::string_view kDeviceLogTarget = "kr_audio::device";

// What a sound thread is told: stop, or reopen because the stream of open number `attempt` failed
// or, with `follow`, because the default output moved away from it (nothing failed).
struct SoundCommand {
  enum class Kind : std::uint8_t { Stop, Reopen };
  Kind kind = Kind::Stop;
  std::string text;
  std::uint64_t attempt = 0;
  bool follow = false;

  static SoundCommand stop() { return {}; }
  static SoundCommand reopen(std::string text, std::uint64_t attempt) {
    return {Kind::Reopen, std::move(text), attempt};
  }
  static SoundCommand follow_default(std::string text, std::uint64_t attempt) {
    return {Kind::Reopen, std::move(text), attempt, true};
  }
  bool operator==(const SoundCommand&) const = default;
};

// The cells of a running stream that its sound thread writes, each under a lock of its own.
class StreamCells {
 public:
  // Keeps the first failure, logged once as "sound: {}"; a later one is dropped.
  void set_failure(std::string text);
  std::optional<std::string> failure() const;
  void set_note(std::optional<std::string> text);
  std::optional<std::string> note() const;
  // When the thread asked the system to open the device; none once that call returned.
  void set_open_asked(std::optional<SoundClock::time_point> at);
  std::optional<SoundClock::time_point> open_asked() const;

 private:
  mutable std::mutex failure_mu_;
  std::optional<std::string> failure_;
  mutable std::mutex note_mu_;
  std::optional<std::string> note_;
  mutable std::mutex open_mu_;
  std::optional<SoundClock::time_point> open_asked_;
};

// The stream's side of a sound thread: its command channel and the shared cells. Dropping it tells
// the thread to stop and closes the channel.
class DeviceHandle {
 public:
  DeviceHandle(kr_rt::Sender<SoundCommand> commands, std::shared_ptr<StreamCells> cells);
  ~DeviceHandle();
  DeviceHandle(DeviceHandle&& other) noexcept;
  DeviceHandle& operator=(DeviceHandle&&) = delete;

  // The failure so far; a device asked to open at least 5 s ago that has not answered fails.
  std::optional<std::string> check_open(SoundClock::time_point now) const;
  std::optional<std::string> note() const { return cells_->note(); }
  const std::shared_ptr<StreamCells>& cells() const { return cells_; }

 private:
  std::optional<kr_rt::Sender<SoundCommand>> commands_;
  std::shared_ptr<StreamCells> cells_;
};

// The device opens under way in this process. While two or more have hung for 5 s, no new sound
// thread starts.
class OpenRegistry {
 public:
  static OpenRegistry& process();

  // An open under way, from its ask until the call returns (the object's end).
  class Entry {
   public:
    Entry(OpenRegistry& registry, SoundClock::time_point asked);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

   private:
    OpenRegistry& registry_;
    std::uint64_t id_;
  };

  // How many opens have waited at least 5 whole seconds at `now`.
  std::size_t hung(SoundClock::time_point now) const;
  // The refusal when too many hang, else none.
  std::optional<std::string> refusal(SoundClock::time_point now) const;

 private:
  mutable std::mutex mu_;
  std::map<std::uint64_t, SoundClock::time_point> asked_;
  std::uint64_t next_ = 0;
};

// The figures of a playing sink, as the status reads them.
struct PlaybackStats {
  std::optional<std::uint32_t> wait_avg_us;
  std::optional<std::uint32_t> wait_max_us;
  std::optional<std::uint32_t> late_max_us;
  std::optional<std::uint32_t> interval_p95_us;
  std::uint64_t frames = 0;
  std::uint64_t stale = 0;
  std::uint64_t dropped = 0;
  std::uint64_t dry = 0;
  std::uint64_t depth = 0;  // frames of 10 ms
  std::uint64_t floor = 0;
  bool settling = false;
  std::optional<std::uint32_t> output_us;
  bool operator==(const PlaybackStats&) const = default;
};

inline constexpr std::uint32_t kLatencyUnknown = 0xFFFF'FFFF;

// The figures of a buffer at `now_us`; `output_latency_us` as the playback thread last wrote it.
PlaybackStats playback_stats(const JitterBuffer& buffer, std::uint64_t now_us,
                             std::uint32_t output_latency_us);
// The line a playback's end writes.
std::string playback_summary(const JitterBuffer& buffer, std::uint32_t output_latency_us);

// A buffer with the lock that the sink and the playback thread share.
struct SharedBuffer {
  explicit SharedBuffer(std::uint8_t playout_mode) : buffer(playout_mode) {}
  std::mutex mu;
  JitterBuffer buffer;
};

// Another computer's sound playing here. Times are microseconds since the sink was made. Frames
// hold `frame_samples` samples: 960 for a computer's stereo sound, 480 for a lent microphone.
class PlaybackSink {
 public:
  PlaybackSink(DeviceHandle handle, std::size_t frame_samples, std::shared_ptr<SharedBuffer> buffer,
               std::shared_ptr<std::atomic<std::uint32_t>> output_latency_us,
               SoundClock::time_point started = SoundClock::now());
  // Writes the summary line, then lets the thread go.
  ~PlaybackSink();
  PlaybackSink(const PlaybackSink&) = delete;
  PlaybackSink& operator=(const PlaybackSink&) = delete;

  // A frame of another size than the sink's would play at the wrong speed: only empty frames and
  // frames of the sink's own size are taken.
  void push(std::uint32_t sequence, std::uint64_t sent_us, std::span<const std::int16_t> samples,
            SoundClock::time_point now = SoundClock::now());
  std::optional<std::string> check_open(SoundClock::time_point now = SoundClock::now()) const {
    return handle_.check_open(now);
  }
  std::optional<std::string> note() const { return handle_.note(); }
  PlaybackStats stats(SoundClock::time_point now = SoundClock::now()) const;
  void set_game(bool on, SoundClock::time_point now = SoundClock::now());

 private:
  std::uint64_t since_start(SoundClock::time_point now) const;

  DeviceHandle handle_;
  std::size_t frame_samples_;
  SoundClock::time_point started_;
  std::shared_ptr<SharedBuffer> buffer_;
  std::shared_ptr<std::atomic<std::uint32_t>> output_latency_us_;
  bool game_ = false;
};

}  // namespace kr_audio
