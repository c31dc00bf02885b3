#pragma once
// The connection table: which computers are connected and through which connection, what the
// link remembers of each computer between its connections, the handshake and pairing counts,
// and the engine's event queue, whose Up, Down and gated events are queued as the table
// changes, so the engine sees a connection's events between its Up and its Down.
//
// Rule: one lock, taken alone and held for one lookup or update; nothing runs under it but
// queueing an event. Connections taken out are handed back and closed by the caller after.

#include <asio/ip/udp.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kr_core/id.hpp"
#include "kr_core/msg/control_message.hpp"
#include "kr_core/result.hpp"
#include "kr_link/link_error.hpp"
#include "kr_link/link_event.hpp"
#include "kr_link/net/connection_entry.hpp"
#include "kr_link/net/session/event_gate.hpp"
#include "kr_link/quic/accept.hpp"
#include "kr_link/quic/admission.hpp"
#include "kr_link/quic/close_code.hpp"

namespace kr_link::net {

class ConnectionTable final : public session::EventGate, public AcceptGate {
 public:
  ConnectionTable(kr_core::id::SeatId own_key, LinkEventSender events);

  // The engine's queue, without a gate (pairing, notices).
  void emit(LinkEvent event);

  // A new connection's serial, larger than every one taken before.
  std::uint64_t take_serial() { return next_serial_.fetch_add(1); }
  // The serial the next connection will take.
  std::uint64_t next_serial() const { return next_serial_.load(); }

  bool shutting_down() const override;
  bool has_connection(const kr_core::id::SeatId& peer) const;
  std::vector<kr_core::id::SeatId> connected() const;
  // The remote address of every connection, and its computer's key.
  std::vector<std::pair<kr_core::id::SeatId, asio::ip::udp::endpoint>> remotes() const;
  std::optional<std::string> peer_name(const kr_core::id::SeatId& peer) const;
  // Where the computer's connection reaches it now; ShuttingDown, or none without one.
  kr_core::Result<std::optional<asio::ip::udp::endpoint>, LinkError> current_address(
      const kr_core::id::SeatId& peer) const;
  std::optional<LastEnd> last_end(const kr_core::id::SeatId& peer) const;
  // Reads and removes how the computer's last connection ended (its redial task plans by it).
  std::optional<LastEnd> take_last_end(const kr_core::id::SeatId& peer);

  // What entering a connection did: the code it was refused with, else the entry it replaced.
  struct Entered {
    std::optional<CloseCode> refused;
    std::optional<ConnectionEntry> replaced;
  };
  // Enters a connection whose Hello passed, unless shutting down, forgotten since it began, or
  // a young connection from the same computer stays by the tie-break.
  Entered enter(const kr_core::id::SeatId& peer, ConnectionEntry entry,
                const kr_core::msg::Hello& hello);
  bool emit_if_current(const kr_core::id::SeatId& peer, std::uint64_t serial,
                       LinkEvent event) override;
  // A session's end: when `serial` is still the entry, removes it, records the end and queues
  // the Down; otherwise whoever removed it queued it. True when it was removed here.
  bool end(const kr_core::id::SeatId& peer, std::uint64_t serial, std::string reason, LastEnd end);
  // Takes the computer out: connections of it that began before now are refused from now on.
  std::optional<ConnectionEntry> forget(const kr_core::id::SeatId& peer);
  // Takes every connection out, each recorded as ended by sleep; none while shutting down.
  std::vector<ConnectionEntry> sleep();
  // Shuts the table: every connection taken out, none entered from now on. Empty and false
  // when it was shut already.
  bool shut(std::map<kr_core::id::SeatId, ConnectionEntry>& gone);

  // The entry's queues and connection, for the Link operations; nullopt: no entry.
  template <class F>
  auto with_entry(const kr_core::id::SeatId& peer, F&& f)
      -> std::optional<decltype(f(std::declval<ConnectionEntry&>()))> {
    std::lock_guard l(mu_);
    auto it = connections_.find(peer);
    if (it == connections_.end()) return std::nullopt;
    return f(it->second);
  }

  // Accept gate: the handshake and pairing counts.
  bool admit_handshake(const AdmissionKey& key) override;
  void release_handshake(const AdmissionKey& key) override;
  bool admit_pairing(const AdmissionKey& key) override;
  void release_pairing(const AdmissionKey& key) override;

 private:
  bool was_known_address(const asio::ip::address& a) const;

  const kr_core::id::SeatId own_key_;
  LinkEventSender events_;
  std::atomic<std::uint64_t> next_serial_{1};

  mutable std::mutex mu_;
  bool shutting_down_ = false;
  std::map<kr_core::id::SeatId, ConnectionEntry> connections_;
  std::map<kr_core::id::SeatId, std::uint64_t> forgotten_;
  std::map<kr_core::id::SeatId, asio::ip::udp::endpoint> last_addr_;
  std::map<kr_core::id::SeatId, std::string> peer_names_;
  std::map<kr_core::id::SeatId, LastEnd> last_end_;
  HandshakeCounts handshakes_;
  HandshakeCounts pairings_;
};

// Which of two connections between the same two computers stays: both computers decide alike,
// from what both ends of each connection share. The connection dialed by the smaller seat key
// stays; between two dialed by the same computer, the one with the smaller exported value.
// True when the new connection stays.
bool newer_stays(const kr_core::id::SeatId& new_dialer, const Tiebreak& new_tiebreak,
                 const kr_core::id::SeatId& old_dialer, const Tiebreak& old_tiebreak);

}  // namespace kr_link::net
