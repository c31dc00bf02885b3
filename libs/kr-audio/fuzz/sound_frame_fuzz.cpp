// A paired computer's sound frames on their way to the speakers, with their sequence numbers,
// time stamps and samples chosen by the input: read off the wire, pushed into the jitter buffer
// as the playback sink does, and taken out by the playback converter at the device's rate.
// The first three bytes choose the playout mode, mono or stereo frames and the device; then each
// step is a frame (the next one in order, one with any sequence number and stamp, or raw wire
// bytes), a fill of the device's buffer, game use on or off, or time passing. Checks: a frame
// read encodes to its wire size, the depth stays within its floor and top, the queue within the
// depth and slack, the rate within 0.1 % of real time, and every sample played is finite.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "fuzz_seeds.hpp"
#include "kr_audio/convert.hpp"
#include "kr_audio/jitter.hpp"
#include "kr_core/msg/audio_frame.hpp"

using kr_audio::JitterBuffer;
using kr_audio::PlaybackConverter;
using kr_core::msg::AudioFrame;

namespace {

constexpr std::uint32_t kRates[] = {48'000, 44'100, 96'000, 8'000};

// The input, read from the front; past its end every read gives zeros.
struct Input {
  const std::uint8_t* at;
  std::size_t left;

  bool empty() const { return left == 0; }
  std::uint64_t take(std::size_t bytes) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < bytes && left > 0; ++i, ++at, --left)
      v |= std::uint64_t{*at} << (8 * i);
    return v;
  }
};

struct Player {
  JitterBuffer buffer;
  PlaybackConverter converter;
  std::size_t frame_samples;
  std::size_t device_channels;
  std::uint32_t device_rate;
  std::uint64_t slack, top;
  std::uint64_t now = 0;
  std::uint32_t seq = 0;
  std::uint64_t sent = 0;
  std::vector<float> out;

  Player(std::uint8_t mode, bool mono, std::size_t channels, std::uint32_t rate)
      : buffer(mode),
        converter(mono ? 1 : 2, channels, rate),
        frame_samples(mono ? kr_core::msg::kMonoSamples : kr_core::msg::kStereoSamples),
        device_channels(channels),
        device_rate(rate),
        slack(mode == 2 ? 2 : 4),
        top(mode == 2 ? 4 : 8) {}

  // As the playback sink pushes: a frame of the other kind is dropped.
  void push(const AudioFrame& f) {
    if (f.samples.size() != frame_samples) return;
    seq = f.seq;
    sent = f.sent_us;
    (void)buffer.push(f.seq, f.sent_us, now, f.samples);
  }

  void fill(std::size_t device_frames) {
    out.assign(device_frames * device_channels, 0.0f);
    converter.set_ratio(buffer.rate());
    converter.fill(out, now,
                   [&](std::uint64_t t, std::uint64_t backlog) { return buffer.take(t, backlog); });
    for (float v : out)
      if (!std::isfinite(v) || std::fabs(v) > 4.0f) std::abort();
  }

  void check() const {
    if (buffer.depth() < buffer.floor() || buffer.depth() > top) std::abort();
    if (buffer.queued() > buffer.depth() + slack) std::abort();
    const double r = buffer.rate();
    if (!(r >= 0.999 && r <= 1.001)) std::abort();
  }
};

AudioFrame frame_of(bool mono, std::uint32_t seq, std::uint64_t sent, std::uint8_t tone) {
  AudioFrame f;
  f.mono = mono;
  f.seq = seq;
  f.sent_us = sent;
  f.stream = 1;
  const std::size_t n = mono ? kr_core::msg::kMonoSamples : kr_core::msg::kStereoSamples;
  for (std::size_t i = 0; i < n; ++i)
    f.samples.push_back(static_cast<std::int16_t>((i * tone * 131) & 0xFFFF));
  return f;
}

// A frame made by the product's writer and read back by its reader, as it crosses the link.
std::optional<AudioFrame> over_the_wire(const AudioFrame& f) {
  const auto bytes = AudioFrame::encode(f);
  if (bytes.size() != AudioFrame::wire_size(f.mono)) std::abort();
  auto read = AudioFrame::read(bytes);
  if (!read || read->seq != f.seq || read->sent_us != f.sent_us || read->mono != f.mono)
    std::abort();
  return std::move(*read);
}

}  // namespace

void write_seeds(kr_fuzz::Seeds& seeds) {
  // Header: playout mode, mono, device (channels and rate); then steps.
  auto steady = [](std::vector<std::uint8_t> head, int frames) {
    for (int i = 0; i < frames; ++i) {
      head.insert(head.end(), {0, 0x10, 0x27, 7});  // the next frame, 10 ms on, on time
      head.insert(head.end(), {3, 0, 0});           // 10 ms of the device's buffer
    }
    return head;
  };
  seeds.put("adaptive-stereo-48k", steady({1, 0, 1}, 40));
  seeds.put("game-mono-44k", steady({2, 1, 2}, 40));
  std::vector<std::uint8_t> odd = steady({1, 0, 3}, 8);
  // A frame with sequence number 9 and the stamp 2^63, then more in order.
  odd.insert(odd.end(), {1, 0x10, 0x27, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 3});
  seeds.put("stamp-top-bit", steady(odd, 8));
  // A whole frame as the wire carries it.
  std::vector<std::uint8_t> wire = {0, 1, 1, 2};
  const auto bytes = AudioFrame::encode(frame_of(true, 1, 0, 5));
  wire.insert(wire.end(), bytes.begin(), bytes.end());
  seeds.put("wire-mono", steady(wire, 4));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  const auto mode = static_cast<std::uint8_t>(in.take(1) % 3);
  const bool mono = in.take(1) % 2 == 1;
  const auto device = in.take(1);
  Player p(mode, mono, 1 + device % 2, kRates[(device / 2) % 4]);
  for (int steps = 0; !in.empty() && steps < 500; ++steps) {
    const auto op = in.take(1) % 6;
    switch (op) {
      case 0: {  // the next frame in order, some microseconds after the last step
        p.now += in.take(2);
        const std::uint64_t sent = p.sent + 10'000;
        if (auto f = over_the_wire(
                frame_of(mono, p.seq + 1, sent, static_cast<std::uint8_t>(in.take(1)))))
          p.push(*f);
        break;
      }
      case 1: {  // any sequence number and stamp
        p.now += in.take(2);
        const auto seq = static_cast<std::uint32_t>(in.take(4));
        const std::uint64_t sent = in.take(8);
        if (auto f =
                over_the_wire(frame_of(mono, seq, sent, static_cast<std::uint8_t>(in.take(1)))))
          p.push(*f);
        break;
      }
      case 2: {  // raw wire bytes
        auto f = AudioFrame::read(kr_core::proto::Bytes(in.at, in.left));
        if (f) {
          const std::size_t n = AudioFrame::wire_size(f->mono);
          if (n > in.left || AudioFrame::encode(*f).size() != n) std::abort();
          in.at += n;
          in.left -= n;
          p.push(*f);
        } else {
          (void)f.error().to_string();
          in.take(1);
        }
        break;
      }
      case 3: {  // the device asks for 10 to 30 ms of sound
        p.now += in.take(1) * 1'000;
        p.fill(std::size_t{p.device_rate} / 100 * (1 + in.take(1) % 3));
        break;
      }
      case 4:
        (void)p.buffer.set_game(in.take(1) % 2 == 1, p.now);
        break;
      default:  // a long time passes
        p.now += in.take(4);
    }
    p.check();
  }
  return 0;
}
