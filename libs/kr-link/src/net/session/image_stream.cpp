#include "net/session/image_stream.hpp"

#include <fmt/format.h>

#include <vector>

#include "kr_rt/log.hpp"
#include "net/session/image_frame.hpp"

namespace kr_link::net::session {

namespace log = kr_rt::log;
using Clock = std::chrono::steady_clock;

namespace {
constexpr std::size_t kIdBytes = 8;
}

asio::awaitable<void> receive_image(ReceiveArgs args) {
  auto stream = co_await detail::stream_when_started(args);
  if (!stream) co_return;
  auto bucket = TokenBucket::full(kImageBurst, kImageRate, Clock::now());
  std::vector<std::uint8_t> buf;
  std::vector<std::uint8_t> area(kImageReadBytes);
  std::optional<ImageHead> under_way;
  for (;;) {
    if (!under_way) {
      auto head = read_image_head(buf);
      if (!head.ok()) {
        // After a bad length the stream cannot be followed.
        log::warn(kSessionTarget, fmt::format("{} sent an image stream that cannot be read ({})",
                                              args.peer.fingerprint(), head.error().to_string()));
        stream->stop(0);
        co_return;
      }
      if (*head && buf.size() >= (*head)->prefix + kIdBytes) {
        co_await detail::pace(bucket);
        const auto id = image_id(std::span(buf).subspan((*head)->prefix));
        if (!args.deliver(event::ImageStarted{args.peer, id})) co_return;
        under_way = **head;
        buf.reserve(under_way->total());
        continue;
      }
    } else if (buf.size() >= under_way->total()) {
      const auto body =
          std::span(buf).subspan(under_way->prefix, static_cast<std::size_t>(under_way->length));
      auto image = decode_image_body(body);
      if (image.ok()) {
        if (!args.deliver(event::Image{args.peer, std::move(*image)})) co_return;
      } else {
        log::warn(kSessionTarget, fmt::format("a clipboard image from {} was dropped: {}",
                                              args.peer.fingerprint(), image.error().to_string()));
      }
      buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(under_way->total()));
      under_way.reset();
      continue;
    }
    auto n = co_await stream->read(area);
    // The end or a failure, also inside a frame: the engine keeps an announced image that never
    // came.
    if (!n.ok() || *n == 0) co_return;
    buf.insert(buf.end(), area.begin(), area.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

}  // namespace kr_link::net::session
