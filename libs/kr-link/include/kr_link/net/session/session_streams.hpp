#pragma once
// Everything a session starts on its connection besides its own control loop: the five send
// tasks (control, key records, clipboard items, clipboard image, audio), the stream accept
// task, the receive tasks (key records, clipboard items, clipboard image, audio) and the
// datagram task, in that order.
//
// The session keeps what this answers, the receiver of the other computer's control stream (it
// reads the Hello and then the control loop from it), and opens `start` once the connection is
// registered and Up was sent; dropping `start` instead ends the receive tasks.

#include <memory>

#include "kr_core/id.hpp"
#include "kr_core/msg/control_message.hpp"
#include "kr_link/net/connection_entry.hpp"
#include "kr_link/net/session/event_gate.hpp"
#include "kr_link/net/session/start_signal.hpp"
#include "kr_link/quic/connection.hpp"
#include "kr_link/quic/task_scope.hpp"
#include "kr_rt/oneshot.hpp"

namespace kr_link::net::session {

// The tasks run in `tasks`, the connection's scope. `hello` is this computer's Hello, the first
// frame of its control stream; `queues` are the receiving ends of the connection's five queues;
// what the other computer sends goes through `gate` with `peer` and `serial`.
kr_rt::OnceReceiver<RecvStream> start_streams(TaskScope& tasks, Connection conn,
                                              kr_core::msg::ControlMessage hello,
                                              OutReceivers queues, std::shared_ptr<EventGate> gate,
                                              std::shared_ptr<StartSignal> start,
                                              kr_core::id::SeatId peer, std::uint64_t serial);

}  // namespace kr_link::net::session
