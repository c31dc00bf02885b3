#include "kr_link/net/connection_table.hpp"

#include "kr_link/quic/address.hpp"

namespace kr_link::net {
namespace {

// A connection this old gives way to a new one from the same computer, whatever the tie-break:
// the other computer restarted and dials again while this one still holds the old connection.
constexpr auto kYoungConnection = std::chrono::seconds(3);

}  // namespace

using kr_core::id::SeatId;

bool newer_stays(const SeatId& new_dialer, const Tiebreak& new_tiebreak, const SeatId& old_dialer,
                 const Tiebreak& old_tiebreak) {
  if (new_dialer != old_dialer) return new_dialer < old_dialer;
  return new_tiebreak < old_tiebreak;
}

ConnectionTable::ConnectionTable(SeatId own_key, LinkEventSender events)
    : own_key_(own_key), events_(std::move(events)) {}

void ConnectionTable::emit(LinkEvent event) {
  (void)events_.try_send(std::move(event));
}

bool ConnectionTable::shutting_down() const {
  std::lock_guard l(mu_);
  return shutting_down_;
}

bool ConnectionTable::has_connection(const SeatId& peer) const {
  std::lock_guard l(mu_);
  return connections_.count(peer) > 0;
}

std::vector<SeatId> ConnectionTable::connected() const {
  std::lock_guard l(mu_);
  std::vector<SeatId> out;
  out.reserve(connections_.size());
  for (const auto& [peer, entry] : connections_) out.push_back(peer);
  return out;
}

std::vector<std::pair<SeatId, asio::ip::udp::endpoint>> ConnectionTable::remotes() const {
  std::lock_guard l(mu_);
  std::vector<std::pair<SeatId, asio::ip::udp::endpoint>> out;
  out.reserve(connections_.size());
  for (const auto& [peer, entry] : connections_) out.emplace_back(peer, entry.addr);
  return out;
}

std::optional<std::string> ConnectionTable::peer_name(const SeatId& peer) const {
  std::lock_guard l(mu_);
  auto it = peer_names_.find(peer);
  if (it == peer_names_.end()) return std::nullopt;
  return it->second;
}

kr_core::Result<std::optional<asio::ip::udp::endpoint>, LinkError> ConnectionTable::current_address(
    const SeatId& peer) const {
  std::lock_guard l(mu_);
  if (shutting_down_) return kr_core::Err{LinkError::shutting_down()};
  auto it = connections_.find(peer);
  if (it == connections_.end()) return std::optional<asio::ip::udp::endpoint>{};
  return std::optional<asio::ip::udp::endpoint>{it->second.addr};
}

std::optional<LastEnd> ConnectionTable::last_end(const SeatId& peer) const {
  std::lock_guard l(mu_);
  auto it = last_end_.find(peer);
  if (it == last_end_.end()) return std::nullopt;
  return it->second;
}

std::optional<LastEnd> ConnectionTable::take_last_end(const SeatId& peer) {
  std::lock_guard l(mu_);
  auto it = last_end_.find(peer);
  if (it == last_end_.end()) return std::nullopt;
  auto end = it->second;
  last_end_.erase(it);
  return end;
}

ConnectionTable::Entered ConnectionTable::enter(const SeatId& peer, ConnectionEntry entry,
                                                const kr_core::msg::Hello& hello) {
  Entered out;
  std::lock_guard l(mu_);
  if (shutting_down_) {
    out.refused = CloseCode::ShuttingDown;
    return out;
  }
  if (auto f = forgotten_.find(peer); f != forgotten_.end() && entry.serial < f->second) {
    out.refused = CloseCode::NotPaired;
    return out;
  }
  if (auto it = connections_.find(peer); it != connections_.end()) {
    const auto& old = it->second;
    const SeatId new_dialer = entry.dialed_here ? own_key_ : peer;
    const SeatId old_dialer = old.dialed_here ? own_key_ : peer;
    const bool old_is_young =
        std::chrono::steady_clock::now() - old.connected_at < kYoungConnection;
    if (old_is_young && !newer_stays(new_dialer, entry.tiebreak, old_dialer, old.tiebreak)) {
      out.refused = CloseCode::TakenOver;
      return out;
    }
    out.replaced.emplace(std::move(it->second));
    connections_.erase(it);
    emit(event::Down{peer, "a newer connection to it took over", true});
  }
  last_addr_[peer] = entry.addr;
  peer_names_[peer] = hello.seat_name;
  last_end_.erase(peer);
  const auto addr = entry.addr;
  connections_.insert_or_assign(peer, std::move(entry));
  emit(event::Up{hello, addr, peer});
  return out;
}

bool ConnectionTable::emit_if_current(const SeatId& peer, std::uint64_t serial, LinkEvent event) {
  std::lock_guard l(mu_);
  auto it = connections_.find(peer);
  if (it == connections_.end() || it->second.serial != serial) return false;
  emit(std::move(event));
  return true;
}

bool ConnectionTable::end(const SeatId& peer, std::uint64_t serial, std::string reason,
                          LastEnd end) {
  std::optional<ConnectionEntry> gone;
  {
    std::lock_guard l(mu_);
    auto it = connections_.find(peer);
    if (it == connections_.end() || it->second.serial != serial) return false;
    gone.emplace(std::move(it->second));
    connections_.erase(it);
    last_end_[peer] = end;
    emit(event::Down{peer, std::move(reason), false});
  }
  return true;
}

std::optional<ConnectionEntry> ConnectionTable::forget(const SeatId& peer) {
  std::optional<ConnectionEntry> gone;
  std::lock_guard l(mu_);
  forgotten_[peer] = next_serial();
  last_addr_.erase(peer);
  if (auto it = connections_.find(peer); it != connections_.end()) {
    gone.emplace(std::move(it->second));
    connections_.erase(it);
    emit(event::Down{peer, "disconnected here", false});
  }
  return gone;
}

std::vector<ConnectionEntry> ConnectionTable::sleep() {
  std::vector<ConnectionEntry> gone;
  std::lock_guard l(mu_);
  if (shutting_down_) return gone;
  for (auto& [peer, entry] : connections_) {
    gone.push_back(std::move(entry));
    last_end_[peer] = LastEnd::Asleep;
    emit(event::Down{peer, "this computer is going to sleep", false});
  }
  connections_.clear();
  return gone;
}

bool ConnectionTable::shut(std::map<SeatId, ConnectionEntry>& gone) {
  std::lock_guard l(mu_);
  if (shutting_down_) return false;
  shutting_down_ = true;
  gone.swap(connections_);
  for (auto& [peer, entry] : gone) {
    emit(event::Down{peer, "this computer's link is shutting down", false});
  }
  return true;
}

bool ConnectionTable::was_known_address(const asio::ip::address& a) const {
  for (const auto& [peer, addr] : last_addr_) {
    if (unmapped(addr).address() == a) return true;
  }
  return false;
}

bool ConnectionTable::admit_handshake(const AdmissionKey& key) {
  std::lock_guard l(mu_);
  if (shutting_down_) return false;
  return handshakes_.admit(
      key, was_known_address(key.address) ? HandshakeLimits::known() : HandshakeLimits::stranger());
}

void ConnectionTable::release_handshake(const AdmissionKey& key) {
  std::lock_guard l(mu_);
  handshakes_.release(key);
}

bool ConnectionTable::admit_pairing(const AdmissionKey& key) {
  std::lock_guard l(mu_);
  return pairings_.admit(key, HandshakeLimits::pairing());
}

void ConnectionTable::release_pairing(const AdmissionKey& key) {
  std::lock_guard l(mu_);
  pairings_.release(key);
}

}  // namespace kr_link::net
