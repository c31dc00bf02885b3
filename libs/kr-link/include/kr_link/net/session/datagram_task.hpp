#pragma once
// Input datagrams of a session: the receive task, and the send a Link operation makes.

#include <asio/awaitable.hpp>

#include <memory>
#include <string>

#include "kr_core/id.hpp"
#include "kr_core/result.hpp"
#include "kr_link/link_items.hpp"
#include "kr_link/net/session/event_gate.hpp"
#include "kr_link/net/session/start_signal.hpp"
#include "kr_link/quic/connection.hpp"

namespace kr_link::net::session {

// Reads every datagram once the session started: over 2,500 a second (after a burst of 2,500)
// they vanish without a trace; a bad one is dropped with a DEBUG line; a good one goes to the
// engine stamped with the instant it was taken. Ends with the connection, when the start
// signal is dropped, or at the first delivery the gate refuses.
asio::awaitable<void> receive_datagrams(std::shared_ptr<EventGate> gate,
                                        std::shared_ptr<StartSignal> start,
                                        kr_core::id::SeatId peer, std::uint64_t serial,
                                        Connection conn);

// Encodes and sends one datagram without waiting. On refusal the sentence for the caller:
// "a datagram to {} could not be sent: {}".
kr_core::Status<std::string> send_input_datagram(Connection& conn, const kr_core::id::SeatId& peer,
                                                 const InputDatagram& datagram);

}  // namespace kr_link::net::session
