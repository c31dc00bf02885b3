#include "net/session/receive_tasks.hpp"

#include <fmt/format.h>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <cstring>
#include <vector>

#include "kr_core/msg/clipboard_frame.hpp"
#include "kr_rt/log.hpp"
#include "net/session/frame_reader.hpp"
#include "net/session/key_record.hpp"

namespace kr_link::net::session {

namespace log = kr_rt::log;
using kr_core::msg::WireError;
using Clock = std::chrono::steady_clock;

namespace detail {

asio::awaitable<std::optional<RecvStream>> stream_when_started(ReceiveArgs& args) {
  auto s = co_await args.stream.async_recv();
  if (!s.ok()) co_return std::nullopt;
  if (!co_await args.start->wait()) co_return std::nullopt;
  co_return std::move(*s);
}

asio::awaitable<void> pace(TokenBucket& bucket) {
  const auto wait = bucket.take(Clock::now());
  if (wait <= std::chrono::nanoseconds::zero()) co_return;
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(wait);
  co_await t.async_wait(asio::use_awaitable);
}

}  // namespace detail

asio::awaitable<void> receive_keys(ReceiveArgs args) {
  auto stream = co_await detail::stream_when_started(args);
  if (!stream) co_return;
  auto bucket = TokenBucket::full(kKeyBurst, kKeyRate, Clock::now());
  std::array<std::uint8_t, kKeyReadBytes> buf;
  std::size_t have = 0;
  for (;;) {
    auto n = co_await stream->read(std::span(buf).subspan(have));
    // A cut record at the end is dropped without a word.
    if (!n.ok() || *n == 0) co_return;
    have += *n;
    std::size_t at = 0;
    for (; have - at >= kKeyRecordBytes; at += kKeyRecordBytes) {
      co_await detail::pace(bucket);
      auto r = decode_key_record(std::span(buf).subspan(at).first<kKeyRecordBytes>());
      if (!r.ok()) {
        log::debug(kSessionTarget, fmt::format("a key record from {} was dropped: {}",
                                               args.peer.fingerprint(), r.error().to_string()));
        continue;
      }
      if (!args.deliver(event::Key{args.peer, *r})) co_return;
    }
    std::memmove(buf.data(), buf.data() + at, have - at);
    have -= at;
  }
}

asio::awaitable<void> receive_clipboard(ReceiveArgs args) {
  auto stream = co_await detail::stream_when_started(args);
  if (!stream) co_return;
  auto bucket = TokenBucket::full(kClipboardBurst, kClipboardRate, Clock::now());
  FrameReader reader(std::move(*stream), &kr_core::msg::read_clipboard_frame_len);
  for (;;) {
    auto got = co_await reader.next();
    if (auto* e = std::get_if<WireError>(&got)) {
      log::warn(kSessionTarget, fmt::format("{} sent a clipboard stream that cannot be read ({})",
                                            args.peer.fingerprint(), e->to_string()));
      reader.stream().stop(0);
      co_return;
    }
    auto* body = std::get_if<std::vector<std::uint8_t>>(&got);
    if (!body) co_return;  // the end of the stream or its failure
    co_await detail::pace(bucket);
    auto item = kr_core::msg::ClipboardFrame::decode(*body);
    if (!item.ok()) {
      log::debug(kSessionTarget, fmt::format("a clipboard item from {} was dropped: {}",
                                             args.peer.fingerprint(), item.error().to_string()));
      continue;
    }
    if (!args.deliver(event::Clipboard{args.peer, item->number, std::move(item->text)})) co_return;
  }
}

asio::awaitable<void> receive_audio(ReceiveArgs args) {
  auto stream = co_await detail::stream_when_started(args);
  if (!stream) co_return;
  auto bucket = TokenBucket::full(kAudioBurst, kAudioRate, Clock::now());
  std::vector<std::uint8_t> buf(kAudioAssemblyBytes);
  std::size_t have = 0;
  for (;;) {
    const std::size_t room = std::min(kAudioReadBytes, buf.size() - have);
    auto n = co_await stream->read(std::span(buf).subspan(have, room));
    if (!n.ok() || *n == 0) co_return;
    have += *n;
    std::size_t at = 0;
    while (at < have) {
      const std::uint8_t kind = buf[at];
      if (kind != kr_core::msg::kAudioStereo && kind != kr_core::msg::kAudioMono) {
        log::warn(
            kSessionTarget,
            fmt::format("{} sent an audio stream that cannot be read ({})", args.peer.fingerprint(),
                        WireError{WireError::BadField{"audio.kind"}}.to_string()));
        stream->stop(0);
        co_return;
      }
      const std::size_t size =
          kr_core::msg::AudioFrame::wire_size(kind == kr_core::msg::kAudioMono);
      if (have - at < size) break;
      co_await detail::pace(bucket);
      auto frame = kr_core::msg::AudioFrame::read(std::span(buf).subspan(at, size));
      at += size;
      if (frame.ok() && !args.deliver(event::Audio{args.peer, std::move(*frame)})) co_return;
    }
    std::memmove(buf.data(), buf.data() + at, have - at);
    have -= at;
  }
}

}  // namespace kr_link::net::session
