#include "kr_link/net/link_context.hpp"

#include <asio/post.hpp>

#include "kr_rt/log.hpp"
#include "kr_rt/oneshot.hpp"
#include "net/redial_host.hpp"
#include "net/redial_task.hpp"
#include "net/session/session.hpp"

namespace kr_link::net {
namespace {

constexpr std::string_view kTarget = "kr_link::quic";

using kr_core::id::SeatId;

}  // namespace

LinkContext::LinkContext(Parts p)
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
      table(own.key, std::move(p.events)),
      files_(std::move(p.files)),
      tasks_(p.tasks ? std::move(p.tasks) : TaskScope::make(p.ex)),
      window_clock_(std::make_shared<kr_rt::SteadyClock>()),
      window_(*window_clock_) {}

LinkContext::~LinkContext() = default;

void LinkContext::emit_notice(LinkNotice notice) {
  (void)net::emit_notice(notices_, notice, std::chrono::steady_clock::now(),
                         [this](const LinkNotice& n) { table.emit(event::Notice{n}); });
}

std::string LinkContext::name_of(const SeatId& peer) const {
  auto name = table.peer_name(peer);
  return name ? *name : peer.fingerprint();
}

bool LinkContext::register_connection(const SeatId& peer, ConnectionEntry entry,
                                      const kr_core::msg::Hello& hello) {
  auto conn = entry.connection;
  // Asked before the table's lock: it takes the connection's. A close after it is the
  // session's ordinary end.
  if (conn.close_reason()) return false;
  auto entered = table.enter(peer, std::move(entry), hello);
  // Whatever was refused or replaced is closed now, with the table's lock let go.
  if (entered.refused) {
    conn.close(code_of(*entered.refused));
    return false;
  }
  if (entered.replaced) entered.replaced->connection.close(code_of(CloseCode::TakenOver));
  entered.replaced.reset();
  notify_change();
  ensure_redial(peer, false);
  return true;
}

void LinkContext::end_connection(const SeatId& peer, std::uint64_t serial, std::string reason,
                                 LastEnd end) {
  if (table.end(peer, serial, std::move(reason), end)) notify_change();
}

void LinkContext::close_later(std::vector<ConnectionEntry> gone, CloseCode code) {
  if (gone.empty()) return;
  // Closing takes the connection's lock, which its handshake may hold while it asks the
  // roster; the caller may hold the roster's lock, so the close runs on the link's strand.
  asio::post(ex, [gone = std::move(gone), code]() mutable {
    for (auto& entry : gone) entry.connection.close(code_of(code));
  });
}

void LinkContext::forget(const SeatId& peer) {
  std::vector<ConnectionEntry> gone;
  if (auto entry = table.forget(peer)) gone.push_back(std::move(*entry));
  dialers.stop(peer);
  close_later(std::move(gone), CloseCode::NotPaired);
  notify_change();
}

void LinkContext::sleep() {
  auto gone = table.sleep();
  if (gone.empty()) return;
  kr_rt::log::info(kTarget,
                   "this computer is going to sleep: its connections are closed, so the other "
                   "computers know");
  close_later(std::move(gone), CloseCode::Sleeping);
  notify_change();
}

void LinkContext::wake() {
  if (shutting_down()) return;
  kr_rt::log::info(kTarget, "this computer is awake: dialing every seat that is away");
  wake_dialers();
}

void LinkContext::shut_down() {
  std::map<SeatId, ConnectionEntry> gone;
  if (!table.shut(gone)) return;
  dialers.close();
  for (auto& [peer, entry] : gone) entry.connection.close(code_of(CloseCode::ShuttingDown));
  gone.clear();
  if (window_.close(false, 0)) table.emit(event::PairWindowClosed{});
  notify_change();
  shut_down_signal_->notify_all();
  discovery.withdraw();
  endpoint->close(code_of(CloseCode::ShuttingDown));
  tasks_->close();
  kr_rt::log::info(kTarget, "the link is shut down");
}

void LinkContext::notify_change() {
  changed_.notify_all();
}

void LinkContext::ensure_redial(const SeatId& peer, bool wake, std::chrono::seconds initial_delay) {
  auto ensured = dialers.ensure(peer, wake);
  if (ensured.made) {
    if (!spawn("redial", redial(peer, ensured.made, initial_delay)))
      dialers.drop(peer, ensured.made);
  } else if (ensured.woken) {
    notify_change();
  }
}

void LinkContext::wake_dialers() {
  dialers.wake_all_but(table.connected());
  notify_change();
}

std::optional<std::vector<SeatId>> LinkContext::admit_found(const discovery::FoundService& found,
                                                            FoundGateBook::Instant now) {
  std::vector<asio::ip::udp::endpoint> remotes;
  std::vector<SeatId> keys;
  for (auto& [peer, addr] : table.remotes()) {
    remotes.push_back(addr);
    keys.push_back(peer);
  }
  if (!discovery.admit_found(found, remotes, now)) return std::nullopt;
  return keys;
}

DialRequest LinkContext::dial_request(DialTarget target,
                                      std::vector<asio::ip::udp::endpoint> addresses) {
  DialRequest r;
  r.endpoint = endpoint;
  r.tls = tls;
  r.target = std::move(target);
  r.transport = link_transport;
  r.addresses = std::move(addresses);
  return r;
}

asio::awaitable<kr_core::Status<DialError>> LinkContext::dial_until_up(DialRequest request,
                                                                       bool found_by_mdns) {
  auto conn = co_await dial_once(std::move(request));
  if (!conn) co_return kr_core::Err{conn.error()};
  // A computer found over mDNS answered with its key: remember where, for its redials.
  if (found_by_mdns) {
    if (auto key = conn->peer_key()) discovery.set_mdns_address(SeatId(*key), conn->remote());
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

asio::awaitable<void> LinkContext::redial(SeatId peer, std::shared_ptr<RedialHandle> handle,
                                          std::chrono::seconds initial_delay) {
  co_await redial_task(peer, initial_delay,
                       make_redial_host(shared_from_this(), peer, std::move(handle)));
}

bool LinkContext::take_files(Connection conn, const SeatId& from) {
  if (!files_) return false;
  return files_->try_send(FileConnection{std::move(conn), from}).ok();
}

}  // namespace kr_link::net
