#include "kr_audio/sound_system.hpp"

#include <fmt/format.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "kr_rt/log.hpp"
#include "kr_rt/thread_name.hpp"

namespace kr_audio {

using kr_core::Err;

struct SoundSystem::Shared {
  std::shared_ptr<kr_sys::SoundDevices> devices;
  // Lent microphones playing here; the virtual microphone is taken away when the last ends.
  std::mutex lent_mu;
  int lent = 0;
  std::atomic<int> own_captures{0};
};

namespace {

constexpr std::string_view kDefaultMoved = "the default is another device now";

std::uint64_t micros_since(SoundClock::time_point start) {
  const auto d = SoundClock::now() - start;
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

// Makes the opener of a sound thread from its command channel and cells.
using OpenerFactory =
    std::function<StreamOpener(kr_rt::Sender<SoundCommand>, std::shared_ptr<StreamCells>)>;

// Starts a sound thread running the device loop; `at_end` runs on it once the loop ended.
kr_core::Result<DeviceHandle, SoundError> spawn_sound_thread(OpenRegistry& registry,
                                                             std::string_view role,
                                                             const OpenerFactory& make_opener,
                                                             std::function<void()> at_end) {
  if (auto refused = registry.refusal(SoundClock::now())) return Err{SoundError{2, *refused}};
  auto [tx, rx] = kr_rt::make_unbounded_queue<SoundCommand>();
  auto cells = std::make_shared<StreamCells>();
  DeviceLoop loop{std::move(rx), cells, make_opener(tx, cells), &registry};
  try {
    std::thread([role, loop = std::move(loop), at_end = std::move(at_end)]() mutable {
      kr_rt::name_this_thread(role);
      run_device_loop(std::move(loop));
      if (at_end) at_end();
    }).detach();
  } catch (const std::system_error& e) {
    return Err{SoundError{2, fmt::format("no thread for sound: {}", e.what())}};
  }
  return DeviceHandle(std::move(tx), std::move(cells));
}

// What every stream's layer callbacks send back: faults through the error handler, and a
// change of the default output as a reopen of this open.
void route_faults(kr_rt::Sender<SoundCommand> tx, std::shared_ptr<StreamCells> cells,
                  std::string label, std::uint64_t attempt, kr_sys::StreamFault& fault,
                  std::function<void()>& default_changed) {
  auto route =
      std::make_shared<StreamErrorRoute>(StreamErrorRoute{tx, cells, std::move(label), attempt});
  fault = [route](std::uint8_t kind, std::optional<std::string> message) {
    on_stream_error(*route, kind, std::move(message));
  };
  default_changed = [tx, attempt]() mutable {
    (void)tx.try_send(SoundCommand::follow_default(std::string(kDefaultMoved), attempt));
  };
}

kr_core::Result<OpenedStream, SoundError> opened_stream(
    kr_core::Result<kr_sys::OpenedDevice, SoundError> r) {
  if (!r) return Err{std::move(r.error())};
  return OpenedStream{std::shared_ptr<void>(std::move(r->stream)), std::move(r->is_default_output)};
}

// Fills a device's buffer from the jitter buffer, in the device's sample type.
kr_sys::OutputCallbacks playback_callbacks(const kr_sys::DeviceFormat& f, std::size_t channels,
                                           std::shared_ptr<SharedBuffer> buffer,
                                           std::shared_ptr<std::atomic<std::uint32_t>> latency,
                                           SoundClock::time_point started) {
  auto converter = std::make_shared<PlaybackConverter>(
      channels, std::max<std::size_t>(f.channels, 1), std::max<std::uint32_t>(f.rate, 1));
  auto floats = std::make_shared<std::vector<float>>();
  const auto type = f.type;
  kr_sys::OutputCallbacks cb;
  cb.fill = [converter, floats, buffer, type, started](std::span<std::uint8_t> out,
                                                       std::uint64_t queued_us) {
    const std::size_t bytes = sample_bytes(type);
    floats->assign(out.size() / bytes, 0.0f);
    double rate = 1.0;
    {
      std::lock_guard g(buffer->mu);
      rate = buffer->buffer.rate();
    }
    converter->set_ratio(rate);
    converter->fill(*floats, micros_since(started),
                    [&](std::uint64_t now_us, std::uint64_t backlog_us) {
                      std::lock_guard g(buffer->mu);
                      return buffer->buffer.take(now_us, backlog_us);
                    });
    for (std::size_t i = 0; i < floats->size(); ++i) {
      from_float(type, (*floats)[i], out.subspan(i * bytes, bytes));
    }
    (void)queued_us;
  };
  cb.latency = [latency](std::uint32_t us) { latency->store(us); };
  return cb;
}

}  // namespace

SoundSystem::SoundSystem(std::shared_ptr<kr_sys::SoundDevices> devices, OpenRegistry& registry,
                         std::shared_ptr<SpeakerMute> mute)
    : shared_(std::make_shared<Shared>()), registry_(registry), mute_(std::move(mute)) {
  shared_->devices = std::move(devices);
}

bool SoundSystem::capture_running() const {
  return shared_->own_captures.load() > 0;
}

kr_core::Result<std::unique_ptr<CaptureStream>, SoundError> SoundSystem::start_capture(
    bool microphone, FrameSink sink) {
  auto shared = shared_;
  auto frames = std::make_shared<FrameSink>(std::move(sink));
  OpenerFactory make = [shared, microphone, frames](kr_rt::Sender<SoundCommand> tx,
                                                    std::shared_ptr<StreamCells> cells) {
    return StreamOpener([shared, microphone, frames, tx, cells](std::uint64_t attempt) {
      kr_sys::CaptureRequest req;
      req.microphone = microphone;
      route_faults(tx, cells, "sound capture stopped", attempt, req.fault, req.default_changed);
      req.prepare =
          [microphone, frames](
              const kr_sys::DeviceFormat& f) -> kr_core::Result<kr_sys::CaptureData, SoundError> {
        if (!converts(f.type)) {
          return Err{SoundError{
              2, fmt::format("the sound device gives samples as {}, which korvane does not read",
                             sample_type_name(f.type))}};
        }
        kr_rt::log::info(kDeviceLogTarget,
                         fmt::format("sound: capturing {} at {} Hz, {} channels, {}",
                                     microphone ? "the microphone" : "this computer's sound",
                                     f.rate, f.channels, sample_type_name(f.type)));
        auto converter = std::make_shared<CaptureConverter>(
            std::max<std::size_t>(f.channels, 1), std::max<std::uint32_t>(f.rate, 1), microphone);
        auto floats = std::make_shared<std::vector<float>>();
        const auto type = f.type;
        return kr_sys::CaptureData([converter, floats, frames, type](
                                       std::span<const std::uint8_t> in, std::uint64_t age_us) {
          const std::size_t bytes = sample_bytes(type);
          floats->resize(in.size() / bytes);
          for (std::size_t i = 0; i < floats->size(); ++i) {
            (*floats)[i] = to_float(type, in.subspan(i * bytes, bytes));
          }
          const std::uint64_t now = micros_since(SoundClock::time_point{});
          converter->buffer(*floats, now > age_us ? now - age_us : 0, *frames);
        });
      };
      return opened_stream(shared->devices->open_capture(std::move(req)));
    });
  };
  auto handle = spawn_sound_thread(registry_, "korvane capture", make, nullptr);
  if (!handle) return Err{std::move(handle.error())};
  std::shared_ptr<void> hold;
  if (!microphone) {
    // The capture guard: the speakers are muted from the start of the capture's thread, and
    // told to play again before the capture itself is let go.
    shared->own_captures.fetch_add(1);
    if (mute_) mute_->tell(MuteMessage::Started);
    hold = std::shared_ptr<void>(nullptr, [shared, mute = mute_](void*) {
      if (mute) mute->tell(MuteMessage::Stopped);
      shared->own_captures.fetch_sub(1);
    });
  }
  return std::make_unique<CaptureStream>(std::move(*handle), std::move(hold));
}

kr_core::Result<std::unique_ptr<PlaybackSink>, SoundError> SoundSystem::start_playback(
    bool microphone_in, std::uint8_t playout_mode) {
  auto shared = shared_;
  auto buffer = std::make_shared<SharedBuffer>(playout_mode);
  auto latency = std::make_shared<std::atomic<std::uint32_t>>(kLatencyUnknown);
  const auto started = SoundClock::now();
  // A lent microphone is one channel: its frames played as stereo would run at twice the speed.
  const std::size_t channels = microphone_in ? 1 : 2;
  OpenerFactory make = [shared, microphone_in, channels, buffer, latency, started](
                           kr_rt::Sender<SoundCommand> tx, std::shared_ptr<StreamCells> cells) {
    return StreamOpener([=](std::uint64_t attempt) -> kr_core::Result<OpenedStream, SoundError> {
      kr_sys::OutputRequest req;
      if (microphone_in) {
        // Made again on each open: a restarted sound server has lost it.
        if (auto made = shared->devices->add_virtual_microphone(); !made) {
          return Err{std::move(made.error())};
        }
        req.device = std::string(kr_sys::kVirtualMicrophoneSink);
        req.channels = 1;
      }
      route_faults(tx, cells, "sound playback stopped", attempt, req.fault, req.default_changed);
      req.prepare = [=](const kr_sys::DeviceFormat& f)
          -> kr_core::Result<kr_sys::OutputCallbacks, SoundError> {
        if (!converts(f.type)) {
          return Err{SoundError{
              2, fmt::format("the sound device takes samples as {}, which korvane does not write",
                             sample_type_name(f.type))}};
        }
        kr_rt::log::info(kDeviceLogTarget,
                         fmt::format("sound: playing on {} at {} Hz, {} channels, {}",
                                     f.description.empty() ? "the default output" : f.description,
                                     f.rate, f.channels, sample_type_name(f.type)));
        return playback_callbacks(f, channels, buffer, latency, started);
      };
      return opened_stream(shared->devices->open_output(std::move(req)));
    });
  };
  std::function<void()> at_end;
  if (microphone_in) {
    std::lock_guard g(shared->lent_mu);
    ++shared->lent;
    at_end = [shared] {
      std::lock_guard g2(shared->lent_mu);
      if (--shared->lent == 0) shared->devices->remove_virtual_microphone();
    };
  }
  auto handle = spawn_sound_thread(registry_, "korvane playback", make, at_end);
  if (!handle) {
    if (at_end) at_end();
    return Err{std::move(handle.error())};
  }
  return std::make_unique<PlaybackSink>(
      std::move(*handle), microphone_in ? kMonoFrame : kStereoFrame, buffer, latency, started);
}

}  // namespace kr_audio
