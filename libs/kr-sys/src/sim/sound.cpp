#include "kr_sys/sim/sound.hpp"

namespace kr_sys::sim {

namespace {

// The handle a caller holds: dropping it ends the stream.
class Held final : public SoundStream {
 public:
  explicit Held(std::shared_ptr<SimStream> s, std::function<void()> ended)
      : s_(std::move(s)), ended_(std::move(ended)) {}
  ~Held() override { ended_(); }

 private:
  std::shared_ptr<SimStream> s_;
  std::function<void()> ended_;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> SimStream::pull(std::size_t frames,
                                                         std::uint64_t queued_us) {
  std::lock_guard g(mu_);
  if (!alive_ || !output_.fill) return std::nullopt;
  std::vector<std::uint8_t> out(frames * format_.channels * sample_bytes(format_.type));
  if (output_.latency) output_.latency(static_cast<std::uint32_t>(queued_us));
  output_.fill(out, queued_us);
  return out;
}

bool SimStream::feed(const std::vector<std::uint8_t>& bytes, std::uint64_t age_us) {
  std::lock_guard g(mu_);
  if (!alive_ || !capture_) return false;
  capture_(bytes, age_us);
  return true;
}

bool SimStream::fault(std::uint8_t kind, std::optional<std::string> message) {
  std::lock_guard g(mu_);
  if (!alive_) return false;
  if (fault_) fault_(kind, std::move(message));
  return true;
}

bool SimStream::alive() const {
  std::lock_guard g(mu_);
  return alive_;
}

void SimSoundDevices::set_output(std::optional<DeviceFormat> format) {
  std::lock_guard g(mu_);
  output_ = std::move(format);
}

void SimSoundDevices::set_microphone(std::optional<DeviceFormat> format) {
  std::lock_guard g(mu_);
  microphone_ = std::move(format);
}

void SimSoundDevices::fail_opens(std::vector<SoundError> errors) {
  std::lock_guard g(mu_);
  failures_.insert(failures_.end(), errors.begin(), errors.end());
}

void SimSoundDevices::hang_opens(int count) {
  std::lock_guard g(mu_);
  hang_ = count;
  released_ = false;
}

void SimSoundDevices::release_hung() {
  std::lock_guard g(mu_);
  released_ = true;
  changed_.notify_all();
}

void SimSoundDevices::set_default_moved(bool moved) {
  std::lock_guard g(mu_);
  *default_moved_ = moved;
}

std::optional<SoundError> SimSoundDevices::before_open() {
  std::unique_lock l(mu_);
  ++opens_;
  changed_.notify_all();
  if (hang_ > 0) {
    --hang_;
    changed_.wait(l, [&] { return released_; });
  }
  if (failures_.empty()) return std::nullopt;
  SoundError e = failures_.front();
  failures_.pop_front();
  return e;
}

std::function<bool()> SimSoundDevices::default_check() {
  std::lock_guard g(mu_);
  *default_moved_ = false;
  return [this, moved = default_moved_] {
    std::lock_guard g2(mu_);
    return !*moved;
  };
}

OpenedDevice SimSoundDevices::track(std::shared_ptr<SimStream> s, bool on_default) {
  OpenedDevice opened{nullptr, s->format_, nullptr};
  if (on_default) opened.is_default_output = default_check();
  opened.stream = std::make_unique<Held>(s, [s] {
    std::lock_guard g(s->mu_);
    s->alive_ = false;
  });
  std::lock_guard g(mu_);
  streams_.push_back(std::move(s));
  changed_.notify_all();
  return opened;
}

kr_core::Result<OpenedDevice, SoundError> SimSoundDevices::open_output(OutputRequest request) {
  if (auto e = before_open()) return kr_core::Err{*e};
  std::optional<DeviceFormat> format;
  {
    std::lock_guard g(mu_);
    format = request.device.empty() ? output_
             : virtual_microphone_ ? std::optional(DeviceFormat{std::string(kVirtualMicrophoneName),
                                                                48'000, 1, SampleType::F32})
                                   : std::nullopt;
  }
  if (!format) {
    if (request.device.empty()) return kr_core::Err{SoundError{1, std::string(kNoSoundOutput)}};
    return kr_core::Err{SoundError{2, request.label + ": No such entity"}};
  }
  if (request.channels != 0) format->channels = request.channels;
  auto callbacks = request.prepare(*format);
  if (!callbacks) return kr_core::Err{std::move(callbacks.error())};
  auto s = std::make_shared<SimStream>();
  s->format_ = *format;
  s->device_ = request.device;
  s->output_ = std::move(*callbacks);
  s->fault_ = std::move(request.fault);
  return track(std::move(s), request.device.empty());
}

kr_core::Result<OpenedDevice, SoundError> SimSoundDevices::open_capture(CaptureRequest request) {
  if (auto e = before_open()) return kr_core::Err{*e};
  std::optional<DeviceFormat> format;
  {
    std::lock_guard g(mu_);
    format = request.microphone ? microphone_ : output_;
  }
  if (!format) {
    return kr_core::Err{
        SoundError{1, std::string(request.microphone ? kNoMicrophone : kNoSoundOutput)}};
  }
  auto data = request.prepare(*format);
  if (!data) return kr_core::Err{std::move(data.error())};
  auto s = std::make_shared<SimStream>();
  s->format_ = *format;
  s->capture_ = std::move(*data);
  s->fault_ = std::move(request.fault);
  return track(std::move(s), !request.microphone);
}

kr_core::Status<SoundError> SimSoundDevices::add_virtual_microphone() {
  std::lock_guard g(mu_);
  virtual_microphone_ = true;
  return kr_core::kOk;
}

void SimSoundDevices::remove_virtual_microphone() {
  std::lock_guard g(mu_);
  virtual_microphone_ = false;
}

std::vector<std::shared_ptr<SimStream>> SimSoundDevices::streams() const {
  std::lock_guard g(mu_);
  return streams_;
}

std::shared_ptr<SimStream> SimSoundDevices::wait_stream(std::size_t n,
                                                        std::chrono::milliseconds limit) const {
  std::unique_lock l(mu_);
  if (!changed_.wait_for(l, limit, [&] { return streams_.size() >= n; })) return nullptr;
  return streams_[n - 1];
}

int SimSoundDevices::opens() const {
  std::lock_guard g(mu_);
  return opens_;
}

bool SimSoundDevices::virtual_microphone() const {
  std::lock_guard g(mu_);
  return virtual_microphone_;
}

void SimSoundDevices::add_output(const std::string& id) {
  std::lock_guard g(mu_);
  outputs_[id] = false;
}

void SimSoundDevices::remove_output(const std::string& id) {
  std::lock_guard g(mu_);
  outputs_.erase(id);
  if (default_output_ == id) fall_back_default();
}

void SimSoundDevices::fall_back_default() {
  // As the server does: the default falls to another output.
  default_output_ = outputs_.empty() ? "" : outputs_.begin()->first;
}

void SimSoundDevices::unplug_output(const std::string& id, bool unplugged) {
  std::lock_guard g(mu_);
  if (auto it = outputs_.find(id); it != outputs_.end()) it->second = unplugged;
}

void SimSoundDevices::set_default_output(const std::string& id) {
  std::lock_guard g(mu_);
  default_output_ = id;
}

std::string SimSoundDevices::default_output() const {
  std::lock_guard g(mu_);
  return default_output_;
}

void SimSoundDevices::fail_set_mute(int count) {
  std::lock_guard g(mu_);
  set_mute_failures_ = count;
}

int SimSoundDevices::mutes() const {
  std::lock_guard g(mu_);
  return mutes_;
}

int SimSoundDevices::unmutes() const {
  std::lock_guard g(mu_);
  return unmutes_;
}

bool SimSoundDevices::send_sink() const {
  std::lock_guard g(mu_);
  return send_sink_;
}

kr_core::Result<std::string, SoundError> SimSoundDevices::default_output_id() {
  std::lock_guard g(mu_);
  if (default_output_.empty()) return kr_core::Err{SoundError{1, std::string(kNoSoundOutput)}};
  return default_output_;
}

kr_core::Result<MuteState, SoundError> SimSoundDevices::get_mute(const std::string& id) {
  std::lock_guard g(mu_);
  if (id == kSendSink) return send_sink_ ? MuteState::Muted : MuteState::Gone;
  auto it = outputs_.find(id);
  if (it == outputs_.end()) return MuteState::Gone;
  if (it->second) return kr_core::Err{SoundError{2, std::string(kOutputNotEnabled)}};
  return default_output_ == kSendSink ? MuteState::Muted : MuteState::NotMuted;
}

kr_core::Status<SoundError> SimSoundDevices::set_mute(const std::string& id, bool on) {
  std::lock_guard g(mu_);
  ++(on ? mutes_ : unmutes_);
  auto it = outputs_.find(id);
  if (it == outputs_.end()) return kr_core::Err{SoundError{2, std::string(kOutputNotThere)}};
  if (it->second) return kr_core::Err{SoundError{2, std::string(kOutputNotEnabled)}};
  if (set_mute_failures_ != 0) {
    if (set_mute_failures_ > 0) --set_mute_failures_;
    return kr_core::Err{
        SoundError{2, "the sound output's mute cannot be set: the sim refused (0x80004005)"}};
  }
  if (on) {
    send_sink_ = true;
    default_output_ = std::string(kSendSink);
  } else {
    default_output_ = id;
  }
  return kr_core::kOk;
}

void SimSoundDevices::leave_send_sink(const std::string& id) {
  std::lock_guard g(mu_);
  if (default_output_ != kSendSink) return;
  const auto it = outputs_.find(id);
  if (it == outputs_.end()) {
    fall_back_default();
    return;
  }
  if (!it->second) {
    default_output_ = id;
    return;
  }
  // As the server does: another output plays while the one asked for is unplugged, or that one
  // when there is no other.
  default_output_ = id;
  for (const auto& [name, unplugged] : outputs_) {
    if (!unplugged) {
      default_output_ = name;
      break;
    }
  }
}

void SimSoundDevices::remove_send_sink() {
  std::lock_guard g(mu_);
  send_sink_ = false;
  if (default_output_ == kSendSink) fall_back_default();
}

}  // namespace kr_sys::sim
