#include "net/session/send_tasks.hpp"

#include <optional>
#include <vector>

#include "kr_core/msg/clipboard_frame.hpp"
#include "kr_core/msg/envelope.hpp"
#include "net/session/image_frame.hpp"
#include "net/session/key_record.hpp"
#include "net/session/stream_class.hpp"

namespace kr_link::net::session {

namespace {

using Buffer = std::vector<std::uint8_t>;

std::optional<SendStream> open_class(Connection& conn, StreamClass cls) {
  auto s = conn.try_open_uni(send_priority(cls));
  if (!s.ok()) return std::nullopt;
  return std::move(*s);
}

Buffer class_byte(StreamClass cls) {
  return Buffer{static_cast<std::uint8_t>(cls)};
}

void append(Buffer& out, const kr_core::msg::ControlMessage& m) {
  auto [kind, body] = m.encode();
  auto frame = kr_core::msg::Envelope::encode_framed(kind, body);
  out.insert(out.end(), frame.begin(), frame.end());
}

void append(Buffer& out, const KeyRecord& r) {
  encode_key_record(r, out);
}

void append(Buffer& out, const ClipboardItem& item) {
  auto frame = kr_core::msg::ClipboardFrame::encode(item.stamp, item.text);
  out.insert(out.end(), frame.begin(), frame.end());
}

void append(Buffer& out, const ClipboardImage& image) {
  auto frame = encode_image_frame(image);
  if (out.empty()) {
    out = std::move(frame);
  } else {
    out.insert(out.end(), frame.begin(), frame.end());
  }
}

void append(Buffer& out, const QueuedAudio& item) {
  auto frame = kr_core::msg::AudioFrame::encode(item.frame);
  out.insert(out.end(), frame.begin(), frame.end());
}

// The stream opens at once with `first` (the class byte and maybe the Hello) in one write; then
// each write takes one item and whatever else is already queued, up to the batch size.
template <class T>
asio::awaitable<void> write_batched(Connection conn, kr_rt::Receiver<T> queue, StreamClass cls,
                                    Buffer first) {
  auto stream = open_class(conn, cls);
  if (!stream) co_return;
  auto opened = co_await stream->write(first);
  if (!opened.ok()) co_return;
  Buffer buf;
  buf.reserve(kSendBatchBytes + 64);
  for (;;) {
    auto item = co_await queue.async_recv();
    if (!item) break;
    append(buf, *item);
    while (buf.size() < kSendBatchBytes) {
      auto more = queue.try_recv();
      if (!more.ok()) break;
      append(buf, *more);
    }
    auto written = co_await stream->write(buf);
    if (!written.ok()) co_return;
    buf.clear();
  }
  (void)stream->finish();
}

// The stream opens at the first item; one item per write. `keep` decides, after the opening
// item, whether a taken item is still worth sending.
template <class T, class Keep>
asio::awaitable<void> write_each(Connection conn, kr_rt::Receiver<T> queue, StreamClass cls,
                                 Keep keep) {
  auto item = co_await queue.async_recv();
  if (!item) co_return;
  auto stream = open_class(conn, cls);
  if (!stream) co_return;
  Buffer buf = class_byte(cls);
  append(buf, *item);
  item.reset();
  for (;;) {
    auto written = co_await stream->write(buf);
    if (!written.ok()) co_return;
    buf.clear();
    std::optional<T> next;
    while ((next = co_await queue.async_recv()) && !keep(*next)) {
    }
    if (!next) break;
    append(buf, *next);
  }
  (void)stream->finish();
}

}  // namespace

bool audio_fresh(std::chrono::steady_clock::time_point queued_at,
                 std::chrono::steady_clock::time_point now) {
  return queued_at > now || now - queued_at <= kAudioMaxAge;
}

asio::awaitable<void> write_control(Connection conn,
                                    kr_rt::Receiver<kr_core::msg::ControlMessage> queue,
                                    kr_core::msg::ControlMessage hello) {
  Buffer first = class_byte(StreamClass::Control);
  append(first, hello);
  co_await write_batched(std::move(conn), std::move(queue), StreamClass::Control, std::move(first));
}

asio::awaitable<void> write_keys(Connection conn, kr_rt::Receiver<KeyRecord> queue) {
  co_await write_batched(std::move(conn), std::move(queue), StreamClass::Keys,
                         class_byte(StreamClass::Keys));
}

asio::awaitable<void> write_clipboard(Connection conn, kr_rt::Receiver<ClipboardItem> queue) {
  co_await write_each(std::move(conn), std::move(queue), StreamClass::Clipboard,
                      [](const ClipboardItem&) { return true; });
}

asio::awaitable<void> write_image(Connection conn, kr_rt::Receiver<ClipboardImage> queue) {
  co_await write_each(std::move(conn), std::move(queue), StreamClass::Image,
                      [](const ClipboardImage&) { return true; });
}

asio::awaitable<void> write_audio(Connection conn, kr_rt::Receiver<QueuedAudio> queue) {
  co_await write_each(std::move(conn), std::move(queue), StreamClass::Audio,
                      [](const QueuedAudio& item) {
                        return audio_fresh(item.queued_at, std::chrono::steady_clock::now());
                      });
}

}  // namespace kr_link::net::session
