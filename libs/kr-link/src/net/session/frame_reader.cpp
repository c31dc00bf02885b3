#include "net/session/frame_reader.hpp"

#include <array>

namespace kr_link::net::session {

using kr_core::msg::WireError;

asio::awaitable<FrameReader::Outcome> FrameReader::next() {
  for (;;) {
    auto f = length_(buf_);
    if (!f.ok()) co_return f.error();
    if (*f) {
      std::vector<std::uint8_t> body((*f)->body.begin(), (*f)->body.end());
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>((*f)->total));
      co_return body;
    }
    std::array<std::uint8_t, kFrameReadChunk> chunk;
    auto n = co_await stream_.read(chunk);
    if (!n.ok()) co_return n.error();
    if (*n == 0) {
      if (buf_.empty()) co_return EndOfStream{};
      co_return WireError{
          WireError::Short{"frame at the end of a stream", buf_.size(), buf_.size() + 1}};
    }
    buf_.insert(buf_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

}  // namespace kr_link::net::session
