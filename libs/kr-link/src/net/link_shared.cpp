#include "kr_link/net/link_shared.hpp"

#include <asio/post.hpp>

#include <algorithm>

#include "kr_link/quic/address.hpp"
#include "kr_rt/log.hpp"
#include "kr_rt/oneshot.hpp"
#include "net/pairing/pair_stream.hpp"
#include "net/redial_host.hpp"
#include "net/redial_task.hpp"
#include "net/session/session.hpp"

namespace kr_link::net {
namespace {

constexpr std::string_view kTarget = "kr_link::quic";
// A connection this old gives way to a new one from the same computer, whatever the tie-break:
// the other computer restarted and dials again while this one still holds the old connection.
constexpr auto kYoungConnection = std::chrono::seconds(3);

using kr_core::id::SeatId;

}  // namespace

bool newer_stays(const SeatId& new_dialer, const Tiebreak& new_tiebreak, const SeatId& old_dialer,
                 const Tiebreak& old_tiebreak) {
  if (new_dialer != old_dialer) return new_dialer < old_dialer;
  return new_tiebreak < old_tiebreak;
}

LinkShared::LinkShared(Parts p)
    : ex(p.ex),
      own(std::move(p.own)),
      idle(p.idle),
      roster(std::move(p.roster)),
      tls(std::move(p.tls)),
      link_transport(quic::link_transport(p.idle)),
      files_transport(quic::files_transport(p.idle)),
      endpoint(std::move(p.endpoint)),
      limits(p.limits),
      blocking(p.blocking ? std::move(p.blocking) : std::make_shared<BlockingCalls>(std::nullopt)),
      events_(std::move(p.events)),
      files_(std::move(p.files)),
      tasks_(p.tasks ? std::move(p.tasks) : TaskScope::make(p.ex)),
      window_clock_(std::make_shared<kr_rt::SteadyClock>()),
      window_(*window_clock_) {}

LinkShared::~LinkShared() = default;

void LinkShared::set_mdns(MdnsHooks hooks) {
  mdns_ = std::move(hooks);
}

void LinkShared::set_found_again(std::function<void()> pass) {
  found_again_ = std::move(pass);
}

void LinkShared::announce() const {
  if (mdns_.announce) mdns_.announce();
}

void LinkShared::emit(LinkEvent event) {
  (void)events_.try_send(std::move(event));
}

void LinkShared::emit_notice(LinkNotice notice) {
  (void)net::emit_notice(notices_, notice, std::chrono::steady_clock::now(),
                         [this](const LinkNotice& n) { emit(event::Notice{n}); });
}

bool LinkShared::shutting_down() const {
  std::lock_guard l(table_mu_);
  return shutting_down_;
}

bool LinkShared::has_connection(const SeatId& peer) const {
  std::lock_guard l(table_mu_);
  return connections_.count(peer) > 0;
}

std::vector<SeatId> LinkShared::connected() const {
  std::lock_guard l(table_mu_);
  std::vector<SeatId> out;
  out.reserve(connections_.size());
  for (const auto& [peer, entry] : connections_) out.push_back(peer);
  return out;
}

std::optional<std::string> LinkShared::peer_name(const SeatId& peer) const {
  std::lock_guard l(table_mu_);
  auto it = peer_names_.find(peer);
  if (it == peer_names_.end()) return std::nullopt;
  return it->second;
}

std::string LinkShared::name_of(const SeatId& peer) const {
  auto name = peer_name(peer);
  return name ? *name : peer.fingerprint();
}

kr_core::Result<std::optional<asio::ip::udp::endpoint>, LinkError> LinkShared::current_address(
    const SeatId& peer) const {
  std::lock_guard l(table_mu_);
  if (shutting_down_) return kr_core::Err{LinkError::shutting_down()};
  auto it = connections_.find(peer);
  if (it == connections_.end()) return std::optional<asio::ip::udp::endpoint>{};
  return std::optional<asio::ip::udp::endpoint>{it->second.addr};
}

std::optional<LastEnd> LinkShared::last_end(const SeatId& peer) const {
  std::lock_guard l(table_mu_);
  auto it = last_end_.find(peer);
  if (it == last_end_.end()) return std::nullopt;
  return it->second;
}

bool LinkShared::register_connection(const SeatId& peer, ConnectionEntry entry,
                                     const kr_core::msg::Hello& hello) {
  std::optional<ConnectionEntry> replaced;
  // A refused connection is closed after the table's lock is let go, with this code.
  std::optional<CloseCode> refused;
  auto conn = entry.connection;
  // Asked before the table's lock: it takes the connection's. A close after it is the
  // session's ordinary end.
  if (conn.close_reason()) return false;
  {
    std::lock_guard l(table_mu_);
    if (shutting_down_) {
      refused = CloseCode::ShuttingDown;
    } else if (auto f = forgotten_.find(peer); f != forgotten_.end() && entry.serial < f->second) {
      refused = CloseCode::NotPaired;
    } else if (auto it = connections_.find(peer); it != connections_.end()) {
      const auto& old = it->second;
      const SeatId new_dialer = entry.dialed_here ? own.key : peer;
      const SeatId old_dialer = old.dialed_here ? own.key : peer;
      const bool old_is_young =
          std::chrono::steady_clock::now() - old.connected_at < kYoungConnection;
      if (old_is_young && !newer_stays(new_dialer, entry.tiebreak, old_dialer, old.tiebreak)) {
        refused = CloseCode::TakenOver;
      } else {
        replaced.emplace(std::move(it->second));
        connections_.erase(it);
        emit(event::Down{peer, "a newer connection to it took over", true});
      }
    }
    if (refused) {
      // Closed below, outside the lock.
    } else {
      last_addr_[peer] = entry.addr;
      peer_names_[peer] = hello.seat_name;
      last_end_.erase(peer);
      const auto addr = entry.addr;
      connections_.insert_or_assign(peer, std::move(entry));
      emit(event::Up{hello, addr, peer});
    }
  }
  if (refused) {
    conn.close(code_of(*refused));
    return false;
  }
  if (replaced) replaced->connection.close(code_of(CloseCode::TakenOver));
  replaced.reset();
  notify_change();
  ensure_redial(peer, false);
  return true;
}

bool LinkShared::emit_if_current(const SeatId& peer, std::uint64_t serial, LinkEvent event) {
  std::lock_guard l(table_mu_);
  auto it = connections_.find(peer);
  if (it == connections_.end() || it->second.serial != serial) return false;
  emit(std::move(event));
  return true;
}

void LinkShared::end_connection(const SeatId& peer, std::uint64_t serial, std::string reason,
                                LastEnd end) {
  std::optional<ConnectionEntry> gone;
  {
    std::lock_guard l(table_mu_);
    auto it = connections_.find(peer);
    if (it == connections_.end() || it->second.serial != serial) return;
    gone.emplace(std::move(it->second));
    connections_.erase(it);
    last_end_[peer] = end;
    emit(event::Down{peer, std::move(reason), false});
  }
  gone.reset();
  notify_change();
}

void LinkShared::close_later(std::vector<ConnectionEntry> gone, CloseCode code) {
  if (gone.empty()) return;
  // Closing takes the connection's lock, which its handshake may hold while it asks the
  // roster; the caller may hold the roster's lock, so the close runs on the link's strand.
  asio::post(ex, [gone = std::move(gone), code]() mutable {
    for (auto& entry : gone) entry.connection.close(code_of(code));
  });
}

void LinkShared::forget(const SeatId& peer) {
  std::vector<ConnectionEntry> gone;
  {
    std::lock_guard l(table_mu_);
    forgotten_[peer] = next_serial();
    last_addr_.erase(peer);
    if (auto it = connections_.find(peer); it != connections_.end()) {
      gone.push_back(std::move(it->second));
      connections_.erase(it);
      emit(event::Down{peer, "disconnected here", false});
    }
  }
  {
    std::lock_guard l(dialers_mu_);
    if (auto d = dialers_.find(peer); d != dialers_.end()) {
      d->second->stopped = true;
      dialers_.erase(d);
    }
  }
  close_later(std::move(gone), CloseCode::NotPaired);
  notify_change();
}

void LinkShared::sleep() {
  std::vector<ConnectionEntry> gone;
  {
    std::lock_guard l(table_mu_);
    if (shutting_down_ || connections_.empty()) return;
    for (auto& [peer, entry] : connections_) {
      gone.push_back(std::move(entry));
      last_end_[peer] = LastEnd::Asleep;
      emit(event::Down{peer, "this computer is going to sleep", false});
    }
    connections_.clear();
  }
  kr_rt::log::info(kTarget,
                   "this computer is going to sleep: its connections are closed, so the other "
                   "computers know");
  close_later(std::move(gone), CloseCode::Sleeping);
  notify_change();
}

void LinkShared::wake() {
  if (shutting_down()) return;
  kr_rt::log::info(kTarget, "this computer is awake: dialing every seat that is away");
  wake_dialers();
}

void LinkShared::shut_down() {
  std::map<SeatId, ConnectionEntry> gone;
  {
    std::lock_guard l(table_mu_);
    if (shutting_down_) return;
    shutting_down_ = true;
    gone.swap(connections_);
    for (auto& [peer, entry] : gone) {
      emit(event::Down{peer, "this computer's link is shutting down", false});
    }
  }
  {
    std::lock_guard l(dialers_mu_);
    dialers_closed_ = true;
    for (auto& [peer, handle] : dialers_) handle->stopped = true;
    dialers_.clear();
  }
  for (auto& [peer, entry] : gone) entry.connection.close(code_of(CloseCode::ShuttingDown));
  gone.clear();
  if (window_.close(false, 0)) emit(event::PairWindowClosed{});
  notify_change();
  shut_down_signal_->notify_all();
  if (mdns_.on_shut_down) mdns_.on_shut_down();
  endpoint->close(code_of(CloseCode::ShuttingDown));
  tasks_->close();
  kr_rt::log::info(kTarget, "the link is shut down");
}

void LinkShared::notify_change() {
  changed_.notify_all();
}

void LinkShared::ensure_redial(const SeatId& peer, bool wake, std::chrono::seconds initial_delay) {
  std::shared_ptr<RedialHandle> made;
  {
    std::lock_guard l(dialers_mu_);
    if (dialers_closed_) return;
    if (auto it = dialers_.find(peer); it != dialers_.end()) {
      if (!wake) return;
      ++it->second->wakes;
    } else {
      // A task just started is not woken: it dials at once, or after its initial delay.
      made = std::make_shared<RedialHandle>();
      dialers_.emplace(peer, made);
    }
  }
  if (made) {
    if (!spawn("redial", redial(peer, made, initial_delay))) drop_dialer(peer, made);
  } else {
    notify_change();
  }
}

void LinkShared::drop_dialer(const SeatId& peer, const std::shared_ptr<RedialHandle>& handle) {
  std::lock_guard l(dialers_mu_);
  if (auto it = dialers_.find(peer); it != dialers_.end() && it->second == handle)
    dialers_.erase(it);
}

std::optional<LastEnd> LinkShared::take_last_end(const SeatId& peer) {
  std::lock_guard l(table_mu_);
  auto it = last_end_.find(peer);
  if (it == last_end_.end()) return std::nullopt;
  auto end = it->second;
  last_end_.erase(it);
  return end;
}

route::NetState LinkShared::net_state() const {
  std::lock_guard l(net_mu_);
  return net_;
}

route::NetState LinkShared::swap_net(route::NetState next) {
  std::lock_guard l(net_mu_);
  return std::exchange(net_, std::move(next));
}

std::optional<asio::ip::udp::endpoint> LinkShared::mdns_address(const SeatId& peer) const {
  std::lock_guard l(discovery_mu_);
  auto it = mdns_addr_.find(peer);
  if (it == mdns_addr_.end()) return std::nullopt;
  return it->second;
}

void LinkShared::set_mdns_address(const SeatId& peer, const asio::ip::udp::endpoint& at) {
  std::lock_guard l(discovery_mu_);
  mdns_addr_[peer] = at;
}

std::optional<std::vector<SeatId>> LinkShared::admit_found(const discovery::FoundService& found,
                                                           FoundGateBook::Instant now) {
  std::vector<asio::ip::udp::endpoint> remotes;
  std::vector<SeatId> keys;
  {
    std::lock_guard l(table_mu_);
    for (const auto& [peer, entry] : connections_) {
      remotes.push_back(entry.addr);
      keys.push_back(peer);
    }
  }
  std::lock_guard l(discovery_mu_);
  if (!net::admit_found(found_book_, found, remotes, now)) return std::nullopt;
  return keys;
}

void LinkShared::hold_unpaired_found(const std::string& fullname, FoundGateBook::Instant now) {
  std::lock_guard l(discovery_mu_);
  hold_unpaired(found_book_, fullname, now);
}

void LinkShared::offer_found_again() {
  {
    std::lock_guard l(discovery_mu_);
    release_unpaired(found_book_);
  }
  if (found_again_) found_again_();
}

void LinkShared::wake_dialers() {
  const auto up = connected();
  {
    std::lock_guard l(dialers_mu_);
    for (auto& [peer, handle] : dialers_)
      if (std::find(up.begin(), up.end(), peer) == up.end()) ++handle->wakes;
  }
  notify_change();
}

DialRequest LinkShared::dial_request(DialTarget target,
                                     std::vector<asio::ip::udp::endpoint> addresses) {
  DialRequest r;
  r.endpoint = endpoint;
  r.tls = tls;
  r.target = std::move(target);
  r.transport = link_transport;
  r.addresses = std::move(addresses);
  return r;
}

asio::awaitable<kr_core::Status<DialError>> LinkShared::dial_until_up(DialRequest request,
                                                                      bool found_by_mdns) {
  auto conn = co_await dial_once(std::move(request));
  if (!conn) co_return kr_core::Err{conn.error()};
  // A computer found over mDNS answered with its key: remember where, for its redials.
  if (found_by_mdns) {
    if (auto key = conn->peer_key()) set_mdns_address(SeatId(*key), conn->remote());
  }
  auto [tx, rx] = kr_rt::make_oneshot<kr_core::Status<DialError>>();
  if (!spawn("session", session::run(shared_from_this(), *conn, true, std::move(tx)))) {
    conn->close(code_of(CloseCode::ShuttingDown));
    co_return kr_core::Err{DialError::failed("the link is shutting down")};
  }
  auto answer = co_await rx.async_recv();
  if (!answer) co_return kr_core::Err{DialError::failed("the connection ended before it came up")};
  co_return std::move(answer).value();
}

asio::awaitable<void> LinkShared::redial(SeatId peer, std::shared_ptr<RedialHandle> handle,
                                         std::chrono::seconds initial_delay) {
  co_await redial_task(peer, initial_delay,
                       make_redial_host(shared_from_this(), peer, std::move(handle)));
}

bool LinkShared::take_files(Connection conn, const SeatId& from) {
  if (!files_) return false;
  return files_->try_send(FileConnection{std::move(conn), from}).ok();
}

bool LinkShared::was_known_address(const asio::ip::address& a) const {
  for (const auto& [peer, addr] : last_addr_) {
    if (unmapped(addr).address() == a) return true;
  }
  return false;
}

bool LinkShared::admit_handshake(const AdmissionKey& key) {
  std::lock_guard l(table_mu_);
  if (shutting_down_) return false;
  return handshakes_.admit(
      key, was_known_address(key.address) ? HandshakeLimits::known() : HandshakeLimits::stranger());
}

void LinkShared::release_handshake(const AdmissionKey& key) {
  std::lock_guard l(table_mu_);
  handshakes_.release(key);
}

bool LinkShared::admit_pairing(const AdmissionKey& key) {
  std::lock_guard l(table_mu_);
  return pairings_.admit(key, HandshakeLimits::pairing());
}

void LinkShared::release_pairing(const AdmissionKey& key) {
  std::lock_guard l(table_mu_);
  pairings_.release(key);
}

}  // namespace kr_link::net
