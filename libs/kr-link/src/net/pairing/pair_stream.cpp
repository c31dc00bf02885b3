#include "net/pairing/pair_stream.hpp"

#include "kr_link/ip_range.hpp"
#include "net/pairing/labels.hpp"
#include "net/pairing/pair_frame_codec.hpp"

#include <array>

namespace kr_link::net::pairing {

std::optional<Secret> exported_secret(const Connection& conn) {
  Secret out{};
  if (!conn.export_keying_material(kExporterLabel, out)) return std::nullopt;
  return out;
}

asio::awaitable<FrameRead> PairFrameReader::read() {
  for (;;) {
    auto len = read_pair_frame_len(buf_);
    if (!len.ok()) co_return FrameRead{FrameRead::Kind::Bad, {}};
    if (len->has_value()) {
      auto frame = decode_pair_frame((*len)->body);
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>((*len)->total));
      if (!frame.ok()) co_return FrameRead{FrameRead::Kind::Bad, {}};
      co_return FrameRead{FrameRead::Kind::Frame, std::move(*frame)};
    }
    std::array<std::uint8_t, 1024> chunk{};
    auto n = co_await recv_.read(chunk);
    if (!n.ok()) co_return FrameRead{FrameRead::Kind::Failed, {}};
    if (*n == 0) {
      co_return FrameRead{buf_.empty() ? FrameRead::Kind::Failed : FrameRead::Kind::Bad, {}};
    }
    buf_.insert(buf_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

asio::awaitable<bool> write_frame(SendStream& send, const PairFrame& frame) {
  const auto bytes = encode_pair_frame(frame);
  auto r = co_await send.write(bytes);
  co_return r.ok();
}

}  // namespace kr_link::net::pairing
