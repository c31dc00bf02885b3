#include "files/wire_stream.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <vector>

namespace korvaned::files::wire {

namespace {

using kr_core::Err;
using kr_link::quic::RecvStream;

// What reading one frame gave: a frame, the clean end of the stream, or a failure's text.
// (Results are built in locals before each co_return: g++ 12 frees temporaries of a co_return
// expression too early.)
struct OneRead {
  std::optional<FilesFrame> frame;
  std::optional<std::string> failure;

  static OneRead fail(std::string text) {
    OneRead r;
    r.failure = std::move(text);
    return r;
  }
};

asio::awaitable<OneRead> read_one(RecvStream& recv) {
  OneRead out;
  std::array<std::uint8_t, kMaxPrefix> prefix{};
  std::size_t have = 0;
  std::uint64_t length = 0;
  for (;;) {
    auto r = co_await recv.read(std::span(prefix).subspan(have, 1));
    if (!r) {
      out = OneRead::fail(r.error().message());
      co_return out;
    }
    if (*r == 0) {
      if (have > 0) out = OneRead::fail("the stream ended inside a frame");
      co_return out;
    }
    ++have;
    const PrefixRead p = read_prefix(std::span(prefix).first(have));
    if (p.kind == PrefixRead::Kind::Length) {
      length = p.length;
      break;
    }
    if (p.kind == PrefixRead::Kind::Broken) {
      out = OneRead::fail(broken_prefix().to_string());
      co_return out;
    }
  }
  // The length is checked before anything of the body is allocated.
  if (auto too_long = check_length(length)) {
    out = OneRead::fail(too_long->to_string());
    co_return out;
  }
  std::vector<std::uint8_t> body(static_cast<std::size_t>(length));
  std::size_t got = 0;
  while (got < body.size()) {
    auto r = co_await recv.read(std::span(body).subspan(got));
    if (!r) {
      out = OneRead::fail(r.error().message());
      co_return out;
    }
    if (*r == 0) {
      out = OneRead::fail(fmt::format("the stream finished early ({} bytes read)", got));
      co_return out;
    }
    got += *r;
  }
  auto frame = decode_body(body);
  if (frame) {
    out.frame = std::move(frame).value();
  } else {
    out = OneRead::fail(frame.error().to_string());
  }
  co_return out;
}

}  // namespace

asio::awaitable<kr_core::Status<std::string>> write_frame(kr_link::quic::SendStream& send,
                                                          const FilesFrame& frame) {
  const std::vector<std::uint8_t> bytes = encode_record(frame);
  const auto w = co_await send.write(bytes);
  kr_core::Status<std::string> result = kr_core::kOk;
  if (!w) result = Err{w.error().message()};
  co_return result;
}

asio::awaitable<void> read_frames(RecvStream recv, kr_rt::Sender<FrameRead> out,
                                  kr_link::quic::Connection conn) {
  for (;;) {
    OneRead one = co_await read_one(recv);
    if (one.frame) {
      FrameRead entry(std::move(*one.frame));
      const auto sent = co_await out.async_send(std::move(entry));
      if (!sent.ok()) co_return;
      continue;
    }
    if (!one.failure) co_return;
    // A connection that is closing tells its consumer why by its close reason.
    if (conn.close_reason()) co_return;
    FrameRead last(Err{std::move(*one.failure)});
    (void)co_await out.async_send(std::move(last));
    co_return;
  }
}

}  // namespace korvaned::files::wire
