// Sound devices over the sound server's client library. Every stream has a connection (a
// threaded main loop and a context) of its own, so a stream that hangs or breaks takes no other
// with it; the server is never started on the program's behalf.

#include <fmt/format.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string_view>
#include <vector>

#include "kr_sys/sound.hpp"

namespace kr_sys {

namespace {

using kr_core::Err;

// Every stream asks the server for floats at the wire's rate: the server converts.
constexpr std::uint32_t kStreamRate = 48'000;
constexpr std::uint32_t kCaptureFragmentUs = 10'000;
constexpr std::uint32_t kPlaybackTargetUs = 20'000;
constexpr std::uint32_t kPlaybackMinRequestUs = 10'000;
constexpr std::string_view kVirtualSource = "korvane_microphone";
// The server names an output's sound after the output with this ending.
constexpr std::string_view kMonitorSuffix = ".monitor";
constexpr auto kStreamFlags = static_cast<pa_stream_flags_t>(
    PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);

std::string error_text(int code) {
  return pa_strerror(code);
}

// Holds the main loop's lock for a scope.
class Locked {
 public:
  explicit Locked(pa_threaded_mainloop* m) : m_(m) { pa_threaded_mainloop_lock(m_); }
  ~Locked() { pa_threaded_mainloop_unlock(m_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  pa_threaded_mainloop* m_;
};

// What a connection could not do: no server to ask (missing) or a server that refused.
struct ConnectFailure {
  bool missing = false;
  std::string cause;
};

// A main loop of its own and a context on it, ready once `connect` succeeded.
class Connection {
 public:
  Connection() : loop_(pa_threaded_mainloop_new()) {}
  ~Connection() {
    if (loop_ == nullptr) return;
    if (context_ != nullptr) {
      {
        Locked l(loop_);
        closing_ = true;
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
      }
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  kr_core::Status<ConnectFailure> connect(const std::optional<std::string>& server) {
    if (loop_ == nullptr) return Err{ConnectFailure{false, "no main loop for sound"}};
    if (pa_threaded_mainloop_start(loop_) < 0) {
      return Err{ConnectFailure{false, "the sound server's thread did not start"}};
    }
    Locked l(loop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "korvane");
    if (context_ == nullptr) return Err{ConnectFailure{false, "no sound server context"}};
    pa_context_set_state_callback(context_, &Connection::on_state, this);
    if (pa_context_connect(context_, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0) {
      return Err{failure(pa_context_errno(context_))};
    }
    for (;;) {
      const auto state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) return kr_core::kOk;
      if (!PA_CONTEXT_IS_GOOD(state)) return Err{failure(pa_context_errno(context_))};
      pa_threaded_mainloop_wait(loop_);
    }
  }

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  bool closing() const { return closing_; }
  void set_lost(std::function<void(int)> lost) { lost_ = std::move(lost); }

  // Runs `op` to its end, the lock held by the caller; false when the connection broke.
  bool finish(pa_operation* op) {
    if (op == nullptr) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
  }

  // Runs an operation that answers success or failure, started by `start` with the callback
  // and its data, to its end, the lock held; whether it succeeded.
  template <class Start>
  bool succeed(Start start) {
    struct Ask {
      Connection* self;
      bool ok = false;
    } ask{this};
    auto cb = [](pa_context*, int ok, void* ud) {
      auto* a = static_cast<Ask*>(ud);
      a->ok = ok != 0;
      pa_threaded_mainloop_signal(a->self->loop_, 0);
    };
    return finish(start(+cb, &ask)) && ask.ok;
  }

  // The server's default output, the lock held; none when there is none or it cannot be asked.
  std::optional<std::string> default_sink() {
    std::optional<std::string> name;
    struct Ask {
      Connection* self;
      std::optional<std::string>* name;
    } ask{this, &name};
    auto cb = [](pa_context*, const pa_server_info* info, void* ud) {
      auto* a = static_cast<Ask*>(ud);
      if (info != nullptr && info->default_sink_name != nullptr && *info->default_sink_name) {
        *a->name = info->default_sink_name;
      }
      pa_threaded_mainloop_signal(a->self->loop_, 0);
    };
    if (!finish(pa_context_get_server_info(context_, cb, &ask))) return std::nullopt;
    return name;
  }

  int last_error() const { return pa_context_errno(context_); }

 private:
  static ConnectFailure failure(int code) {
    // No server listening, none named, or its socket missing: nothing to open, not a fault.
    const bool missing = code == PA_ERR_CONNECTIONREFUSED || code == PA_ERR_INVALIDSERVER ||
                         code == PA_ERR_NOENTITY || code == PA_ERR_CONNECTIONTERMINATED;
    return {missing, error_text(code)};
  }

  static void on_state(pa_context* c, void* ud) {
    auto* self = static_cast<Connection*>(ud);
    const auto state = pa_context_get_state(c);
    if (!PA_CONTEXT_IS_GOOD(state) && !self->closing_ && self->lost_) {
      self->lost_(pa_context_errno(c));
    }
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool closing_ = false;
  std::function<void(int)> lost_;
};

// A sink's or source's figures, read with the lock held.
struct DeviceInfo {
  std::uint32_t index = PA_INVALID_INDEX;
  std::string name;
  std::string description;
  std::uint16_t channels = 0;
  std::uint32_t owner_module = PA_INVALID_INDEX;
  bool monitor = false;
  // The active port says nothing is plugged in.
  bool unplugged = false;
};

template <class Info>
DeviceInfo device_info(const Info* i) {
  DeviceInfo d;
  d.index = i->index;
  d.name = i->name ? i->name : "";
  d.description = i->description ? i->description : "";
  d.channels = i->sample_spec.channels;
  d.owner_module = i->owner_module;
  d.unplugged = i->active_port != nullptr && i->active_port->available == PA_PORT_AVAILABLE_NO;
  if constexpr (std::is_same_v<Info, pa_source_info>) {
    d.monitor = i->monitor_of_sink != PA_INVALID_INDEX;
  }
  return d;
}

struct InfoAsk {
  Connection* conn;
  std::vector<DeviceInfo>* out;
};

template <class Info>
void collect(pa_context*, const Info* i, int eol, void* ud) {
  auto* a = static_cast<InfoAsk*>(ud);
  if (eol == 0 && i != nullptr) a->out->push_back(device_info(i));
  if (eol != 0) pa_threaded_mainloop_signal(a->conn->loop(), 0);
}

std::optional<DeviceInfo> sink_named(Connection& c, const std::string& name) {
  std::vector<DeviceInfo> found;
  InfoAsk a{&c, &found};
  c.finish(pa_context_get_sink_info_by_name(c.context(), name.c_str(), &collect<pa_sink_info>, &a));
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::optional<DeviceInfo> source_named(Connection& c, const std::string& name) {
  std::vector<DeviceInfo> found;
  InfoAsk a{&c, &found};
  c.finish(
      pa_context_get_source_info_by_name(c.context(), name.c_str(), &collect<pa_source_info>, &a));
  if (found.empty()) return std::nullopt;
  return found.front();
}

// Maps a stream's failure to the layer's kinds: a device gone and a lost server reopen; the
// rest is a fault of its own.
std::uint8_t fault_kind(int code) {
  switch (code) {
    case PA_ERR_NOENTITY:
    case PA_ERR_KILLED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_CONNECTIONREFUSED:
      return 2;
    case PA_ERR_BUSY:
      return 0;
    case PA_ERR_ACCESS:
      return 5;
    case PA_ERR_INVALID:
      return 4;
    case PA_ERR_NOTSUPPORTED:
      return 10;
    default:
      return 12;
  }
}

// One stream on a connection of its own. The callbacks run on the main loop's thread.
class PulseStream final : public SoundStream {
 public:
  PulseStream(std::shared_ptr<Connection> conn, StreamFault fault,
              std::function<void()> default_changed)
      : conn_(std::move(conn)),
        fault_(std::move(fault)),
        default_changed_(std::move(default_changed)) {}

  ~PulseStream() override {
    Locked l(conn_->loop());
    closing_ = true;
    conn_->set_lost(nullptr);
    pa_context_set_subscribe_callback(conn_->context(), nullptr, nullptr);
    // An answer still on its way would reach this stream once it is gone.
    for (auto* op : asks_) {
      if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
      pa_operation_unref(op);
    }
    if (stream_ != nullptr) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
      pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
      pa_stream_set_moved_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
  }

  // Builds the stream, the lock held; the data callbacks stay off until set.
  bool create(const std::string& name, std::uint16_t channels) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kStreamRate, static_cast<std::uint8_t>(channels)};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, channels, PA_CHANNEL_MAP_WAVEEX);
    stream_ = pa_stream_new(conn_->context(), name.c_str(), &spec, &map);
    if (stream_ == nullptr) return false;
    frame_bytes_ = pa_frame_size(&spec);
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    pa_stream_set_underflow_callback(stream_, &PulseStream::on_xrun, this);
    pa_stream_set_overflow_callback(stream_, &PulseStream::on_xrun, this);
    pa_stream_set_moved_callback(stream_, &PulseStream::on_moved, this);
    conn_->set_lost([this](int code) { report(2, error_text(code)); });
    return true;
  }

  // Connects the stream with `connect` and waits until it is ready, the lock held. `what` names
  // the stream in the failure ("sound playback", "sound capture").
  kr_core::Status<SoundError> start(
      std::string_view what, const std::function<int(pa_stream*, const pa_buffer_attr*)>& connect,
      std::uint32_t target_us, std::uint32_t request_us, std::uint32_t fragment_us) {
    const pa_sample_spec* spec = pa_stream_get_sample_spec(stream_);
    auto bytes = [&](std::uint32_t us) {
      return us == 0 ? static_cast<std::uint32_t>(-1)
                     : static_cast<std::uint32_t>(pa_usec_to_bytes(us, spec));
    };
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // An output never waits to fill up again: after its writer was held up the server plays on
    // at the device's pace and asks for all the time that passed. Waiting for the buffer to fill
    // first would ask for that much less sound after every hold-up, so the sound from another
    // computer would pile up faster than the playout rate can follow. A capture has no such
    // wait.
    attr.prebuf = 0;
    attr.tlength = bytes(target_us);
    attr.minreq = bytes(request_us);
    attr.fragsize = bytes(fragment_us);
    if (connect(stream_, &attr) < 0) {
      return Err{SoundError{
          2, fmt::format("{} could not start: {}", what, error_text(conn_->last_error()))}};
    }
    for (;;) {
      const auto state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) return kr_core::kOk;
      if (!PA_STREAM_IS_GOOD(state)) {
        return Err{SoundError{
            2, fmt::format("the sound stream did not start: {}", error_text(conn_->last_error()))}};
      }
      pa_threaded_mainloop_wait(conn_->loop());
    }
  }

  // Watches the server's default output while the stream plays on `device` (or takes its sound).
  void watch_default(std::string device) {
    *watched_ = std::move(device);
    watching_ = true;
    pa_context_set_subscribe_callback(conn_->context(), &PulseStream::on_server_change, this);
    pa_operation* op =
        pa_context_subscribe(conn_->context(), PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr);
    if (op != nullptr) pa_operation_unref(op);
  }

  void start_output(OutputCallbacks callbacks) {
    output_ = std::move(callbacks);
    pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
  }
  void start_capture(CaptureData data) {
    capture_ = std::move(data);
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
  }

  pa_stream* stream() const { return stream_; }
  // The output the stream is on now, read with the lock held.
  std::shared_ptr<const std::string> watched() const { return watched_; }
  std::size_t frame_bytes() const { return frame_bytes_; }

 private:
  void report(std::uint8_t kind, std::optional<std::string> message) {
    if (closing_ || !fault_) return;
    fault_(kind, std::move(message));
  }

  std::uint64_t latency_us() {
    pa_usec_t usec = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &usec, &negative) < 0 || negative) return 0;
    return usec;
  }

  static void on_state(pa_stream* s, void* ud) {
    auto* self = static_cast<PulseStream*>(ud);
    const auto state = pa_stream_get_state(s);
    if (state == PA_STREAM_FAILED && self->ready_) {
      const int code = self->conn_->last_error();
      self->report(fault_kind(code), error_text(code));
    }
    if (state == PA_STREAM_READY) self->ready_ = true;
    pa_threaded_mainloop_signal(self->conn_->loop(), 0);
  }

  static void on_xrun(pa_stream*, void* ud) { static_cast<PulseStream*>(ud)->report(11, {}); }

  static void on_moved(pa_stream* s, void* ud) {
    auto* self = static_cast<PulseStream*>(ud);
    const char* to = pa_stream_get_device_name(s);
    // A capture of an output's sound that the server moved along with the default (to the new
    // output's monitor) takes the new default's sound already: reopening it would lose what
    // the output plays meanwhile.
    if (self->watching_ && self->capture_) {
      const std::string_view on = to != nullptr ? to : "";
      *self->watched_ = on.ends_with(kMonitorSuffix)
                            ? on.substr(0, on.size() - kMonitorSuffix.size())
                            : std::string_view();
    }
    self->report(1, fmt::format("the sound server moved the stream to {}", to ? to : "?"));
  }

  static void on_write(pa_stream* s, std::size_t nbytes, void* ud) {
    auto* self = static_cast<PulseStream*>(ud);
    void* data = nullptr;
    std::size_t size = nbytes;
    if (pa_stream_begin_write(s, &data, &size) < 0 || data == nullptr) return;
    size -= size % self->frame_bytes_;
    if (size == 0) {
      pa_stream_cancel_write(s);
      return;
    }
    const std::uint64_t queued = self->latency_us();
    if (self->output_.latency) {
      self->output_.latency(
          static_cast<std::uint32_t>(std::min<std::uint64_t>(queued, 0xFFFF'FFFE)));
    }
    self->output_.fill(std::span(static_cast<std::uint8_t*>(data), size), queued);
    pa_stream_write(s, data, size, nullptr, 0, PA_SEEK_RELATIVE);
  }

  static void on_read(pa_stream* s, std::size_t, void* ud) {
    auto* self = static_cast<PulseStream*>(ud);
    for (;;) {
      const void* data = nullptr;
      std::size_t size = 0;
      if (pa_stream_peek(s, &data, &size) < 0 || size == 0) return;
      // A hole (no data, a size) is dropped: the capture side starts afresh after a gap.
      if (data != nullptr) {
        self->capture_(std::span(static_cast<const std::uint8_t*>(data), size), self->latency_us());
      }
      pa_stream_drop(s);
    }
  }

  static void on_server_change(pa_context* c, pa_subscription_event_type_t, std::uint32_t,
                               void* ud) {
    auto cb = [](pa_context*, const pa_server_info* info, void* ud2) {
      auto* self = static_cast<PulseStream*>(ud2);
      const char* name = info ? info->default_sink_name : nullptr;
      if (!self->closing_ && self->default_changed_ &&
          (name == nullptr || *self->watched_ != name)) {
        self->default_changed_();
      }
    };
    auto* self = static_cast<PulseStream*>(ud);
    std::erase_if(self->asks_, [](pa_operation* op) {
      if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) return false;
      pa_operation_unref(op);
      return true;
    });
    pa_operation* op = pa_context_get_server_info(c, cb, ud);
    if (op != nullptr) self->asks_.push_back(op);
  }

  std::shared_ptr<Connection> conn_;
  StreamFault fault_;
  std::function<void()> default_changed_;
  pa_stream* stream_ = nullptr;
  std::size_t frame_bytes_ = 4;
  OutputCallbacks output_;
  CaptureData capture_;
  // Shared with the default check; empty while the stream is on no output's sound.
  std::shared_ptr<std::string> watched_ = std::make_shared<std::string>();
  bool watching_ = false;
  bool ready_ = false;
  bool closing_ = false;
  // The server's state asked for after a change, answers not yet in: each answer is handed
  // this stream, so the destructor cancels those still waiting.
  std::vector<pa_operation*> asks_;
};

// Whether the server's default output is still the one the stream is on, which the server may
// have moved it to since.
std::function<bool()> default_check(std::shared_ptr<Connection> conn,
                                    std::shared_ptr<const std::string> on) {
  return [conn = std::move(conn), on = std::move(on)] {
    Locked l(conn->loop());
    if (pa_context_get_state(conn->context()) != PA_CONTEXT_READY) return false;
    const auto now = conn->default_sink();
    return now && *now == *on;
  };
}

// A started stream as the caller gets it; on `watched` (an output's name, or empty) the default
// output is watched.
OpenedDevice opened(const std::shared_ptr<Connection>& conn, std::unique_ptr<PulseStream> stream,
                    DeviceFormat format, const std::string& watched) {
  OpenedDevice o{nullptr, std::move(format), nullptr};
  if (!watched.empty()) {
    stream->watch_default(watched);
    o.is_default_output = default_check(conn, stream->watched());
  }
  o.stream = std::move(stream);
  return o;
}

class PulseDevices final : public SoundDevices {
 public:
  explicit PulseDevices(std::optional<std::string> server) : server_(std::move(server)) {}

  kr_core::Result<OpenedDevice, SoundError> open_output(OutputRequest request) override {
    auto conn = std::make_shared<Connection>();
    if (auto c = conn->connect(server_); !c) return Err{connect_error(c.error(), request.label)};
    Locked l(conn->loop());
    std::string name = request.device;
    const bool by_default = name.empty();
    if (by_default) {
      auto d = conn->default_sink();
      if (!d) return Err{SoundError{1, std::string(kNoSoundOutput)}};
      name = *d;
    }
    auto sink = sink_named(*conn, name);
    if (!sink) {
      if (by_default) return Err{SoundError{1, std::string(kNoSoundOutput)}};
      return Err{SoundError{2, fmt::format("{}: {}", request.label, error_text(PA_ERR_NOENTITY))}};
    }
    const std::uint16_t channels = request.channels != 0 ? request.channels : sink->channels;
    DeviceFormat format{sink->description, kStreamRate, std::max<std::uint16_t>(channels, 1),
                        SampleType::F32};
    auto callbacks = request.prepare(format);
    if (!callbacks) return Err{std::move(callbacks.error())};

    auto stream = std::make_unique<PulseStream>(conn, std::move(request.fault),
                                                std::move(request.default_changed));
    if (!stream->create("korvane playback", format.channels)) {
      return Err{SoundError{
          2, fmt::format("sound playback could not start: {}", error_text(conn->last_error()))}};
    }
    stream->start_output(std::move(*callbacks));
    auto started = stream->start(
        "sound playback",
        [&](pa_stream* s, const pa_buffer_attr* attr) {
          return pa_stream_connect_playback(s, name.c_str(), attr, kStreamFlags, nullptr, nullptr);
        },
        kPlaybackTargetUs, kPlaybackMinRequestUs, 0);
    if (!started) return Err{std::move(started.error())};
    return opened(conn, std::move(stream), std::move(format), by_default ? name : std::string());
  }

  kr_core::Result<OpenedDevice, SoundError> open_capture(CaptureRequest request) override {
    const std::string_view missing = request.microphone ? kNoMicrophone : kNoSoundOutput;
    const std::string label = request.microphone ? "the microphone cannot be opened"
                                                 : "the sound output cannot be captured";
    auto conn = std::make_shared<Connection>();
    if (auto c = conn->connect(server_); !c) {
      if (c.error().missing) return Err{SoundError{1, std::string(missing)}};
      return Err{SoundError{2, fmt::format("{}: {}", label, c.error().cause)}};
    }
    Locked l(conn->loop());
    std::string sink_name;
    DeviceInfo source;
    if (request.microphone) {
      auto chosen = choose_microphone(*conn);
      if (!chosen) return Err{std::move(chosen.error())};
      source = std::move(*chosen);
    } else {
      auto d = conn->default_sink();
      if (!d) return Err{SoundError{1, std::string(kNoSoundOutput)}};
      sink_name = *d;
      auto monitor = source_named(*conn, sink_name + std::string(kMonitorSuffix));
      if (!monitor) return Err{SoundError{1, std::string(kNoSoundOutput)}};
      source = std::move(*monitor);
    }
    DeviceFormat format{source.description, kStreamRate,
                        std::max<std::uint16_t>(source.channels, 1), SampleType::F32};
    auto data = request.prepare(format);
    if (!data) return Err{std::move(data.error())};

    auto stream = std::make_unique<PulseStream>(conn, std::move(request.fault),
                                                std::move(request.default_changed));
    if (!stream->create("korvane capture", format.channels)) {
      return Err{SoundError{
          2, fmt::format("sound capture could not start: {}", error_text(conn->last_error()))}};
    }
    stream->start_capture(std::move(*data));
    auto started = stream->start(
        "sound capture",
        [&](pa_stream* s, const pa_buffer_attr* attr) {
          return pa_stream_connect_record(s, source.name.c_str(), attr, kStreamFlags);
        },
        0, 0, kCaptureFragmentUs);
    if (!started) return Err{std::move(started.error())};
    return opened(conn, std::move(stream), std::move(format), sink_name);
  }

  kr_core::Status<SoundError> add_virtual_microphone() override {
    constexpr std::string_view kLabel = "the virtual microphone cannot be made";
    Connection conn;
    if (auto c = conn.connect(server_); !c) {
      if (c.error().missing) return Err{SoundError{1, std::string(kNoSoundOutput)}};
      return Err{SoundError{2, fmt::format("{}: {}", kLabel, c.error().cause)}};
    }
    Locked l(conn.loop());
    const std::string sink(kVirtualMicrophoneSink);
    if (!sink_named(conn, sink)) {
      const std::string args = fmt::format("sink_name={} channels=1 rate=48000", sink);
      if (!load(conn, "module-null-sink", args)) {
        return Err{SoundError{2, fmt::format("{}: {}", kLabel, error_text(conn.last_error()))}};
      }
    }
    if (!source_named(conn, std::string(kVirtualSource))) {
      // The inner quotes keep the description's space inside one property.
      const std::string args = fmt::format(
          "master={}.monitor source_name={} source_properties='device.description=\"{}\"'", sink,
          kVirtualSource, kVirtualMicrophoneName);
      if (!load(conn, "module-remap-source", args)) {
        return Err{SoundError{2, fmt::format("{}: {}", kLabel, error_text(conn.last_error()))}};
      }
    }
    return kr_core::kOk;
  }

  kr_core::Result<std::string, SoundError> default_output_id() override {
    Connection conn;
    if (auto c = conn.connect(server_); !c) {
      return Err{SoundError{c.error().missing ? std::uint8_t{1} : std::uint8_t{2},
                            fmt::format("{}: {}", kNoSoundOutput, c.error().cause)}};
    }
    Locked l(conn.loop());
    auto d = conn.default_sink();
    if (!d) return Err{SoundError{1, std::string(kNoSoundOutput)}};
    return std::move(*d);
  }

  kr_core::Result<MuteState, SoundError> get_mute(const std::string& id) override {
    Connection conn;
    if (auto c = conn.connect(server_); !c) {
      return Err{
          SoundError{2, fmt::format("the sound output cannot be found: {}", c.error().cause)}};
    }
    Locked l(conn.loop());
    auto sink = sink_named(conn, id);
    if (!sink) return MuteState::Gone;
    if (sink->unplugged) return Err{SoundError{2, std::string(kOutputNotEnabled)}};
    auto d = conn.default_sink();
    // No default only because the server went away is no answer.
    if (!d && pa_context_get_state(conn.context()) != PA_CONTEXT_READY) {
      return Err{SoundError{2, fmt::format("the sound output's mute cannot be asked: {}",
                                           error_text(conn.last_error()))}};
    }
    return d && *d == kSendSink ? MuteState::Muted : MuteState::NotMuted;
  }

  kr_core::Status<SoundError> set_mute(const std::string& id, bool on) override {
    constexpr std::string_view kLabel = "the sound output's mute cannot be set";
    Connection conn;
    if (auto c = conn.connect(server_); !c) {
      return Err{SoundError{2, fmt::format("{}: {}", kLabel, c.error().cause)}};
    }
    Locked l(conn.loop());
    auto sink = sink_named(conn, id);
    if (!sink) return Err{SoundError{2, std::string(kOutputNotThere)}};
    if (sink->unplugged) return Err{SoundError{2, std::string(kOutputNotEnabled)}};
    const std::string send(kSendSink);
    if (on && !sink_named(conn, send)) {
      const std::string args = fmt::format(
          "sink_name={} channels=2 rate=48000 sink_properties=device.description=Korvane-Send",
          send);
      if (!load(conn, "module-null-sink", args)) {
        return Err{SoundError{2, fmt::format("{}: {}", kLabel, error_text(conn.last_error()))}};
      }
    }
    if (on) {
      move_own_captures(conn, id + std::string(kMonitorSuffix), send + std::string(kMonitorSuffix));
      restart(conn, send);
    }
    const std::string& target = on ? send : id;
    if (!conn.succeed([&](pa_context_success_cb_t cb, void* ud) {
          return pa_context_set_default_sink(conn.context(), target.c_str(), cb, ud);
        })) {
      return Err{SoundError{2, fmt::format("{}: {}", kLabel, error_text(conn.last_error()))}};
    }
    return kr_core::kOk;
  }

  void remove_send_sink() override {
    Connection conn;
    if (!conn.connect(server_)) return;
    Locked l(conn.loop());
    if (auto sink = sink_named(conn, std::string(kSendSink))) unload(conn, sink->owner_module);
  }

  void leave_send_sink(const std::string& id) override {
    Connection conn;
    if (!conn.connect(server_)) return;
    Locked l(conn.loop());
    const std::string send(kSendSink);
    auto on_send = [&] {
      const auto d = conn.default_sink();
      return d && *d == send;
    };
    if (!on_send()) return;
    // An output whose port is not available is still taken as the one asked for: the server
    // plays on another meanwhile and goes back to it when it is there again.
    if (sink_named(conn, id)) {
      (void)conn.succeed([&](pa_context_success_cb_t cb, void* ud) {
        return pa_context_set_default_sink(conn.context(), id.c_str(), cb, ud);
      });
    }
    if (!on_send()) return;
    if (auto sink = sink_named(conn, send)) unload(conn, sink->owner_module);
  }

  void remove_virtual_microphone() override {
    Connection conn;
    if (!conn.connect(server_)) return;
    Locked l(conn.loop());
    // The source first: it stands on the sink's monitor.
    if (auto source = source_named(conn, std::string(kVirtualSource))) {
      unload(conn, source->owner_module);
    }
    if (auto sink = sink_named(conn, std::string(kVirtualMicrophoneSink))) {
      unload(conn, sink->owner_module);
    }
  }

 private:
  static SoundError connect_error(const ConnectFailure& f, const std::string& label) {
    if (f.missing) return SoundError{1, std::string(kNoSoundOutput)};
    return SoundError{2, fmt::format("{}: {}", label, f.cause)};
  }

  // The default source unless it is an output's sound or the virtual microphone; else the first
  // source that is neither.
  static kr_core::Result<DeviceInfo, SoundError> choose_microphone(Connection& conn) {
    auto usable = [](const DeviceInfo& d) {
      return !d.monitor && d.description != kVirtualMicrophoneName;
    };
    struct Ask {
      Connection* conn;
      std::optional<std::string> name;
    } ask{&conn, std::nullopt};
    auto cb = [](pa_context*, const pa_server_info* info, void* ud) {
      auto* a = static_cast<Ask*>(ud);
      if (info != nullptr && info->default_source_name != nullptr) {
        a->name = info->default_source_name;
      }
      pa_threaded_mainloop_signal(a->conn->loop(), 0);
    };
    conn.finish(pa_context_get_server_info(conn.context(), cb, &ask));
    if (ask.name) {
      if (auto d = source_named(conn, *ask.name); d && usable(*d)) return *d;
    }
    std::vector<DeviceInfo> all;
    InfoAsk a{&conn, &all};
    if (!conn.finish(
            pa_context_get_source_info_list(conn.context(), &collect<pa_source_info>, &a))) {
      return Err{SoundError{
          2, fmt::format("the microphones cannot be listed: {}", error_text(conn.last_error()))}};
    }
    for (auto& d : all) {
      if (usable(d)) return std::move(d);
    }
    return Err{SoundError{1, std::string(kNoMicrophone)}};
  }

  // Moves this program's captures of the source `from` onto the source `to`, the lock held. The
  // capture of the speakers' sound is thus on the send sink's before the sound moves there: a
  // send sink that nothing records at the moment renders far ahead at once, and what it renders
  // so is lost.
  static void move_own_captures(Connection& conn, const std::string& from, const std::string& to) {
    auto source = source_named(conn, from);
    if (!source) return;
    struct Ask {
      Connection* conn;
      std::uint32_t source;
      std::string pid;
      std::vector<std::uint32_t> found;
    } ask{&conn, source->index, std::to_string(::getpid()), {}};
    auto cb = [](pa_context*, const pa_source_output_info* i, int eol, void* ud) {
      auto* a = static_cast<Ask*>(ud);
      if (eol != 0) {
        pa_threaded_mainloop_signal(a->conn->loop(), 0);
        return;
      }
      if (i == nullptr || i->source != a->source) return;
      const char* pid = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_ID);
      if (pid != nullptr && a->pid == pid) a->found.push_back(i->index);
    };
    if (!conn.finish(pa_context_get_source_output_info_list(conn.context(), cb, &ask))) return;
    for (const std::uint32_t index : ask.found) {
      (void)conn.succeed([&](pa_context_success_cb_t done, void* ud) {
        return pa_context_move_source_output_by_name(conn.context(), index, to.c_str(), done, ud);
      });
    }
  }

  // Suspends the sink `name` and resumes it, the lock held: an output that nothing played on has
  // rendered silence far ahead, and sound moved onto it would skip as much; resumed, it renders
  // from now, only as far ahead as its captures ask.
  static void restart(Connection& conn, const std::string& name) {
    for (const int suspend : {1, 0}) {
      (void)conn.succeed([&](pa_context_success_cb_t done, void* ud) {
        return pa_context_suspend_sink_by_name(conn.context(), name.c_str(), suspend, done, ud);
      });
    }
  }

  static bool load(Connection& conn, const char* module, const std::string& args) {
    struct Ask {
      Connection* conn;
      bool ok = false;
    } ask{&conn};
    auto cb = [](pa_context*, std::uint32_t index, void* ud) {
      auto* a = static_cast<Ask*>(ud);
      a->ok = index != PA_INVALID_INDEX;
      pa_threaded_mainloop_signal(a->conn->loop(), 0);
    };
    conn.finish(pa_context_load_module(conn.context(), module, args.c_str(), cb, &ask));
    return ask.ok;
  }

  static void unload(Connection& conn, std::uint32_t module) {
    if (module == PA_INVALID_INDEX) return;
    (void)conn.succeed([&](pa_context_success_cb_t cb, void* ud) {
      return pa_context_unload_module(conn.context(), module, cb, ud);
    });
  }

  std::optional<std::string> server_;
};

}  // namespace

std::shared_ptr<SoundDevices> pulse_sound_devices(std::optional<std::string> server) {
  return std::make_shared<PulseDevices>(std::move(server));
}

}  // namespace kr_sys
