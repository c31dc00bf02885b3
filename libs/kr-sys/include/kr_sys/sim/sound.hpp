#pragma once

// Scripted sound devices: an output and a microphone of any format (or none), opens that fail
// or hang as scripted, and streams the test drives by hand: it pulls an output's samples,
// feeds a capture's buffers and raises a stream's faults, each from its own thread as the device
// layer would.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kr_sys/sound.hpp"

namespace kr_sys::sim {

// One stream the sim opened; alive until the caller drops it.
class SimStream {
 public:
  // Pulls `frames` sample frames of the output in its format; none once the stream is gone.
  std::optional<std::vector<std::uint8_t>> pull(std::size_t frames, std::uint64_t queued_us = 0);
  // Hands the capture a buffer in its format, taken `age_us` ago; false once it is gone.
  bool feed(const std::vector<std::uint8_t>& bytes, std::uint64_t age_us = 0);
  // Reports a fault of the device layer's kind; false once the stream is gone.
  bool fault(std::uint8_t kind, std::optional<std::string> message = std::nullopt);
  bool alive() const;
  const DeviceFormat& format() const { return format_; }
  // The output it was opened on: empty for the default.
  const std::string& device() const { return device_; }

 private:
  friend class SimSoundDevices;
  mutable std::mutex mu_;
  bool alive_ = true;
  DeviceFormat format_;
  std::string device_;
  OutputCallbacks output_;
  CaptureData capture_;
  StreamFault fault_;
};

class SimSoundDevices final : public SoundDevices {
 public:
  // none: there is no such device.
  void set_output(std::optional<DeviceFormat> format);
  void set_microphone(std::optional<DeviceFormat> format);
  // The next opens fail with these errors, in order.
  void fail_opens(std::vector<SoundError> errors);
  // The next `count` opens hang until `release_hung` (or the sim's end).
  void hang_opens(int count);
  void release_hung();
  // Whether the default output is still the one a stream opened; false once changed.
  void set_default_moved(bool moved);

  // The outputs the server names for the speakers' mute, by id, and the default among them
  // (empty: none). Outputs start as "speakers" (the default) and "headphones".
  void add_output(const std::string& id);
  // Takes the output away; it is Gone from then on.
  void remove_output(const std::string& id);
  // An output there but unplugged: asking its mute fails.
  void unplug_output(const std::string& id, bool unplugged);
  void set_default_output(const std::string& id);
  std::string default_output() const;
  // The next `count` calls of set_mute fail (negative: every one).
  void fail_set_mute(int count);
  // Calls of set_mute, on and off.
  int mutes() const;
  int unmutes() const;
  bool send_sink() const;

  kr_core::Result<std::string, SoundError> default_output_id() override;
  kr_core::Result<MuteState, SoundError> get_mute(const std::string& id) override;
  kr_core::Status<SoundError> set_mute(const std::string& id, bool on) override;
  void remove_send_sink() override;
  void leave_send_sink(const std::string& id) override;

  kr_core::Result<OpenedDevice, SoundError> open_output(OutputRequest request) override;
  kr_core::Result<OpenedDevice, SoundError> open_capture(CaptureRequest request) override;
  kr_core::Status<SoundError> add_virtual_microphone() override;
  void remove_virtual_microphone() override;

  // Every stream opened, in order.
  std::vector<std::shared_ptr<SimStream>> streams() const;
  // Waits up to `limit` for the `n`th stream (from 1) to be opened.
  std::shared_ptr<SimStream> wait_stream(std::size_t n, std::chrono::milliseconds limit) const;
  int opens() const;
  bool virtual_microphone() const;

  ~SimSoundDevices() override { release_hung(); }

 private:
  // The scripted outcome of an open: a failure, or go on.
  std::optional<SoundError> before_open();
  std::function<bool()> default_check();
  // The default output after the default one went, the lock held.
  void fall_back_default();
  // Records an opened stream and gives the caller its handle.
  OpenedDevice track(std::shared_ptr<SimStream> s, bool on_default);

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::optional<DeviceFormat> output_ = DeviceFormat{"Sim Output", 48'000, 2, SampleType::F32};
  std::optional<DeviceFormat> microphone_ =
      DeviceFormat{"Sim Microphone", 48'000, 1, SampleType::F32};
  std::deque<SoundError> failures_;
  int hang_ = 0;
  bool released_ = false;
  std::shared_ptr<bool> default_moved_ = std::make_shared<bool>(false);
  std::vector<std::shared_ptr<SimStream>> streams_;
  int opens_ = 0;
  bool virtual_microphone_ = false;
  std::map<std::string, bool> outputs_{{"speakers", false}, {"headphones", false}};  // unplugged
  std::string default_output_ = "speakers";
  bool send_sink_ = false;
  int set_mute_failures_ = 0;
  int mutes_ = 0;
  int unmutes_ = 0;
};

}  // namespace kr_sys::sim
