#include "kr_audio/sink.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "kr_rt/log.hpp"

namespace kr_audio {

namespace {

constexpr std::string_view kTarget = "kr_audio";
constexpr std::uint64_t kLateWindow = 5'000'000;

std::uint32_t capped(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, kLatencyUnknown));
}

std::optional<std::uint32_t> mean_of(const kr_core::measure::Window& w) {
  if (w.count == 0) return std::nullopt;
  return capped(w.sum / w.count);
}

std::string ms_or_unknown(std::optional<std::uint64_t> us) {
  return us ? ms_text(*us) : std::string("?");
}

std::optional<std::uint32_t> known_latency(std::uint32_t us) {
  if (us == kLatencyUnknown) return std::nullopt;
  return us;
}

void log_change(const std::optional<DepthChange>& change) {
  if (change) kr_rt::log::info(kDeviceLogTarget, depth_change_text(*change));
}

}  // namespace

void StreamCells::set_failure(std::string text) {
  {
    std::lock_guard lock(failure_mu_);
    if (failure_) return;
    failure_ = text;
  }
  kr_rt::log::warn(kTarget, fmt::format("sound: {}", text));
}

std::optional<std::string> StreamCells::failure() const {
  std::lock_guard lock(failure_mu_);
  return failure_;
}

void StreamCells::set_note(std::optional<std::string> text) {
  std::lock_guard lock(note_mu_);
  note_ = std::move(text);
}

std::optional<std::string> StreamCells::note() const {
  std::lock_guard lock(note_mu_);
  return note_;
}

void StreamCells::set_open_asked(std::optional<SoundClock::time_point> at) {
  std::lock_guard lock(open_mu_);
  open_asked_ = at;
}

std::optional<SoundClock::time_point> StreamCells::open_asked() const {
  std::lock_guard lock(open_mu_);
  return open_asked_;
}

DeviceHandle::DeviceHandle(kr_rt::Sender<SoundCommand> commands, std::shared_ptr<StreamCells> cells)
    : commands_(std::move(commands)), cells_(std::move(cells)) {}

DeviceHandle::DeviceHandle(DeviceHandle&& other) noexcept
    : commands_(std::move(other.commands_)), cells_(other.cells_) {
  other.commands_.reset();
}

DeviceHandle::~DeviceHandle() {
  if (commands_) {
    (void)commands_->try_send(SoundCommand::stop());
    commands_.reset();  // the last sender closes the channel
  }
}

std::optional<std::string> DeviceHandle::check_open(SoundClock::time_point now) const {
  const auto asked = cells_->open_asked();
  if (asked && now - *asked >= kOpenLimit) {
    cells_->set_failure(
        fmt::format("the sound device did not open within {} s", kOpenLimit.count()));
  }
  return cells_->failure();
}

OpenRegistry& OpenRegistry::process() {
  // Never destroyed: sound threads run on their own and may still use it while the process ends.
  static OpenRegistry* registry = new OpenRegistry;
  return *registry;
}

OpenRegistry::Entry::Entry(OpenRegistry& registry, SoundClock::time_point asked)
    : registry_(registry) {
  std::lock_guard lock(registry_.mu_);
  id_ = registry_.next_++;
  registry_.asked_.emplace(id_, asked);
}

OpenRegistry::Entry::~Entry() {
  std::lock_guard lock(registry_.mu_);
  registry_.asked_.erase(id_);
}

std::size_t OpenRegistry::hung(SoundClock::time_point now) const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(std::count_if(
      asked_.begin(), asked_.end(), [now](const auto& e) { return now - e.second >= kOpenLimit; }));
}

std::optional<std::string> OpenRegistry::refusal(SoundClock::time_point now) const {
  if (hung(now) < 2) return std::nullopt;
  return fmt::format(
      "sound devices asked to open before have not answered after {} s, so no other is asked "
      "until they do",
      kOpenLimit.count());
}

PlaybackStats playback_stats(const JitterBuffer& b, std::uint64_t now_us,
                             std::uint32_t output_latency_us) {
  PlaybackStats s;
  const auto waits = b.waits().snapshot(now_us);
  s.wait_avg_us = mean_of(waits);
  if (waits.count > 0) s.wait_max_us = waits.max;
  const std::uint64_t since_window =
      now_us > b.late_window_start_us() ? now_us - b.late_window_start_us() : 0;
  if (since_window < 2 * kLateWindow && b.frames_in() > 0)
    s.late_max_us = capped(b.late_recent_us());
  s.interval_p95_us = b.intervals().snapshot(now_us).percentile(950);
  s.frames = b.frames_in();
  s.stale = b.stale();
  s.dropped = b.dropped();
  s.dry = b.dry_runs();
  s.depth = b.depth();
  s.floor = b.floor();
  s.settling = !b.grown_for_lateness() && b.floor() < b.depth() && b.depth() <= b.floor_normal();
  s.output_us = known_latency(output_latency_us);
  return s;
}

std::string playback_summary(const JitterBuffer& b, std::uint32_t output_latency_us) {
  const auto waits = b.waits().whole_life();
  const auto mean = mean_of(waits);
  std::optional<std::uint64_t> longest;
  if (waits.count > 0) longest = waits.max;
  std::optional<std::uint64_t> late;
  if (b.frames_in() > 0) late = capped(b.late_max_us());
  std::optional<std::uint64_t> interval;
  if (const auto p = b.intervals().whole_life().percentile(950)) interval = *p;
  std::optional<std::uint64_t> output;
  if (const auto o = known_latency(output_latency_us)) output = *o;
  const double ppm = (b.rate() - 1) * 1'000'000;
  return fmt::format(
      "sound: played {} frames; {} late, {} dropped to catch up, ran dry {} times; it kept pace "
      "with the other computer's clock at {:+.0f} parts per million; a frame waited {} ms in the "
      "buffer (the longest {} ms), which was {} ms deep at the end (coming down to {} at the "
      "least); frames came up to {} ms late; the sender handed one over every {} ms; the output "
      "adds {} ms by the system's word",
      b.frames_in(), b.stale(), b.dropped(), b.dry_runs(), ppm,
      mean ? ms_text(*mean) : std::string("?"), ms_or_unknown(longest), b.depth() * 10,
      b.floor() * 10, ms_or_unknown(late), ms_or_unknown(interval), ms_or_unknown(output));
}

PlaybackSink::PlaybackSink(DeviceHandle handle, std::size_t frame_samples,
                           std::shared_ptr<SharedBuffer> buffer,
                           std::shared_ptr<std::atomic<std::uint32_t>> output_latency_us,
                           SoundClock::time_point started)
    : handle_(std::move(handle)),
      frame_samples_(frame_samples),
      started_(started),
      buffer_(std::move(buffer)),
      output_latency_us_(std::move(output_latency_us)) {}

PlaybackSink::~PlaybackSink() {
  if (!kr_rt::log::wanted(kDeviceLogTarget, kr_rt::log::Level::info)) return;
  const std::uint32_t output = output_latency_us_->load();
  std::string line;
  {
    std::lock_guard lock(buffer_->mu);
    line = playback_summary(buffer_->buffer, output);
  }
  kr_rt::log::info(kDeviceLogTarget, line);
}

std::uint64_t PlaybackSink::since_start(SoundClock::time_point now) const {
  if (now <= started_) return 0;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - started_).count();
  return static_cast<std::uint64_t>(us);
}

void PlaybackSink::push(std::uint32_t sequence, std::uint64_t sent_us,
                        std::span<const std::int16_t> samples, SoundClock::time_point now) {
  if (!samples.empty() && samples.size() != frame_samples_) return;
  const std::uint64_t now_us = since_start(now);
  std::optional<DepthChange> change;
  {
    std::lock_guard lock(buffer_->mu);
    change = buffer_->buffer.push(sequence, sent_us, now_us, samples);
  }
  log_change(change);
}

PlaybackStats PlaybackSink::stats(SoundClock::time_point now) const {
  PlaybackStats s;
  {
    std::lock_guard lock(buffer_->mu);
    s = playback_stats(buffer_->buffer, since_start(now), kLatencyUnknown);
  }
  s.output_us = known_latency(output_latency_us_->load());
  return s;
}

void PlaybackSink::set_game(bool on, SoundClock::time_point now) {
  if (on == game_) return;
  game_ = on;
  std::optional<DepthChange> change;
  {
    std::lock_guard lock(buffer_->mu);
    change = buffer_->buffer.set_game(on, since_start(now));
  }
  log_change(change);
}

}  // namespace kr_audio
