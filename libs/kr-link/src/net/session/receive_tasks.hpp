#pragma once
// The receive tasks of a session: each waits for its class's stream from the stream accept
// task, then for the session's start signal, then reads, paces itself with its token bucket
// (while it waits it does not read, so QUIC flow control holds the sender back), checks each
// unit and hands it to the engine through the event gate, which ends the task once the
// connection is no longer its computer's entry. Bad units are dropped with a line; a stream that
// cannot be followed ends its task; the connection goes on.

#include <asio/awaitable.hpp>

#include <memory>

#include "kr_core/id.hpp"
#include "kr_link/link_event.hpp"
#include "kr_link/net/session/event_gate.hpp"
#include "kr_link/net/session/start_signal.hpp"
#include "kr_link/quic/connection.hpp"
#include "kr_rt/oneshot.hpp"
#include "net/session/token_bucket.hpp"

namespace kr_link::net::session {

inline constexpr std::string_view kSessionTarget = "kr_link::quic::session";

// Receive buckets: burst, then per second.
inline constexpr double kKeyBurst = 20'000, kKeyRate = 2'000;
inline constexpr double kClipboardBurst = 8, kClipboardRate = 1;
inline constexpr double kAudioBurst = 100, kAudioRate = 250;
inline constexpr double kImageBurst = 4, kImageRate = 1;
inline constexpr double kDatagramBurst = 2'500, kDatagramRate = 2'500;

inline constexpr std::size_t kKeyReadBytes = 8'192;
inline constexpr std::size_t kAudioAssemblyBytes = 16'384;
inline constexpr std::size_t kAudioReadBytes = 8'192;
inline constexpr std::size_t kImageReadBytes = 65'536;

// What every receive task is given by the session.
struct ReceiveArgs {
  std::shared_ptr<EventGate> gate;
  std::shared_ptr<StartSignal> start;
  kr_core::id::SeatId peer;
  std::uint64_t serial = 0;  // the connection's number in the connection table
  kr_rt::OnceReceiver<RecvStream> stream;

  // Hands the event on; false once this connection is no longer the peer's entry.
  bool deliver(LinkEvent event) { return gate->emit_if_current(peer, serial, std::move(event)); }
};

asio::awaitable<void> receive_keys(ReceiveArgs args);
asio::awaitable<void> receive_clipboard(ReceiveArgs args);
asio::awaitable<void> receive_audio(ReceiveArgs args);

namespace detail {
// The stream once it came and the session started; nothing when either side gave up first.
asio::awaitable<std::optional<RecvStream>> stream_when_started(ReceiveArgs& args);
// Takes one token, sleeping first when the bucket is empty.
asio::awaitable<void> pace(TokenBucket& bucket);
}  // namespace detail

}  // namespace kr_link::net::session
