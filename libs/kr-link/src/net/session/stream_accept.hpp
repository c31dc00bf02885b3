#pragma once
// Takes the other computer's unidirectional streams one at a time, reads each one's class byte
// and hands the stream to its class's slot. A class byte that is late (5 s), missing or unknown,
// or a second stream of a class, breaks the protocol: the connection is closed with code 3.

#include <asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <optional>

#include "kr_link/quic/connection.hpp"
#include "kr_rt/oneshot.hpp"
#include "net/session/stream_class.hpp"

namespace kr_link::net::session {

inline constexpr std::chrono::seconds kClassByteLimit{5};

// One hand-over slot per class byte 0 to 4; a slot is spent by its class's first stream.
using StreamSlots = std::array<std::optional<kr_rt::OnceSender<RecvStream>>, kStreamClassCount>;

// Ends when the connection goes (quietly) or after closing it; the unused slots close with it.
asio::awaitable<void> accept_streams(Connection conn, StreamSlots slots);

}  // namespace kr_link::net::session
