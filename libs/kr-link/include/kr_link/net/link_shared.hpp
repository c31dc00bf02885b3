#pragma once
// The link's shared state: what every link task and the Link operations share.
//
// How the link runs its work, and what guards what:
// - The strand (`ex`) runs every task of the link: sessions and their stream tasks, redials,
//   the accept loop, the network watch, discovery, pairing, and the endpoint's receive loop and
//   connection timers. Two waits raced with the awaitable operators thus never finish at once
//   on two threads. Each task runs in the link's task scope or in its connection's child scope;
//   shutting down closes the scope, which cancels every wait left.
// - Three tables, one lock each, each held for a lookup or an update only, never across a
//   wait, and none held while another lock of the link's is taken:
//   - `table_mu_`: the connection table and what sits beside it (shutting down, forgotten keys,
//     last addresses, names and ends, the handshake and pairing counts). Up, Down and every
//     gated event are queued under it, so the engine sees a connection's events between its Up
//     and its Down. Connections taken out of the table are closed after it is let go (forget
//     and sleep hand the close to the strand).
//   - `dialers_mu_`: the redial handles, and whether more may start.
//   - `discovery_mu_`: mDNS addresses and the found gate's book. The gate decides on the
//     connections as the table had them just before: a computer connecting meanwhile is at
//     worst dialed once more, which its session settles.
// - `net_mu_` guards the interface picture, alone.
// - The pairing window, the roster view and the event queue have locks of their own, each
//   taken alone; the roster is never asked under one of the three.
// - Each connection's lock guards its QUIC and TLS state; the endpoint's lock guards only its
//   tables (see quic/endpoint_core.hpp). The TLS verifier runs under the connection's lock and
//   asks the roster and the window without waiting for their locks (the roster's try, the
//   window's published state).
// Lock order, then: `table_mu_` alone or before the event queue's lock; every other lock alone.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kr_core/chord.hpp"
#include "kr_core/id.hpp"
#include "kr_core/msg/control_message.hpp"
#include "kr_core/platform.hpp"
#include "kr_link/link_error.hpp"
#include "kr_link/link_event.hpp"
#include "kr_link/net/blocking_calls.hpp"
#include "kr_link/net/connection_entry.hpp"
#include "kr_link/net/found_gate.hpp"
#include "kr_link/net/network_watch.hpp"
#include "kr_link/net/route/net_state.hpp"
#include "kr_link/net/session/event_gate.hpp"
#include "kr_link/net/vpn_diagnosis.hpp"
#include "kr_link/pair/pair_window.hpp"
#include "kr_link/quic/accept.hpp"
#include "kr_link/quic/close_code.hpp"
#include "kr_link/quic/dial.hpp"
#include "kr_link/quic/endpoint.hpp"
#include "kr_link/quic/task_scope.hpp"
#include "kr_link/roster_view.hpp"
#include "kr_rt/clock.hpp"
#include "kr_rt/signal.hpp"

namespace kr_link::net {

// Time limits of a session; tests shorten them.
struct SessionLimits {
  std::chrono::milliseconds hello{10'000};           // for the other side's Hello
  std::chrono::milliseconds version_refusal{2'000};  // before closing a version mismatch
};

// An incoming file-transfer connection and the computer that opened it.
struct FileConnection {
  Connection connection;
  kr_core::id::SeatId from;
};
inline constexpr std::size_t kFilesQueue = 16;

// This computer's values that every session announces in its Hello.
struct OwnSeat {
  kr_core::id::SeatId key;
  kr_core::id::SeatName name;
  std::string app_version;
  std::optional<kr_core::chord::KeyChord> panic;
  kr_core::Platform platform = kr_core::Platform::Linux;
};

// One computer's redial task: stopped once, woken any number of times. Wake-ups are counted,
// not flagged, so the task can tell one it has not served yet however it raced its waits.
struct RedialHandle {
  std::atomic<bool> stopped{false};
  std::atomic<std::uint64_t> wakes{0};
};

class LinkShared : public session::EventGate,
                   public AcceptGate,
                   public WatchHost,
                   public std::enable_shared_from_this<LinkShared> {
 public:
  struct Parts {
    asio::any_io_executor ex;
    OwnSeat own;
    std::chrono::milliseconds idle{15'000};
    std::shared_ptr<const RosterView> roster;
    TlsContext tls;
    std::shared_ptr<Endpoint> endpoint;
    LinkEventSender events;
    std::optional<kr_rt::Sender<FileConnection>> files;
    SessionLimits limits;
    // The link's cancellation scope (the endpoint's tasks run in a child of it already).
    std::shared_ptr<TaskScope> tasks;
    // Where name lookups and interface listings run; none: a thread of the link's own.
    std::shared_ptr<BlockingCalls> blocking;
  };
  explicit LinkShared(Parts parts);
  ~LinkShared() override;

  // Fixed from the start.
  const asio::any_io_executor ex;
  const OwnSeat own;
  const std::chrono::milliseconds idle;
  const std::shared_ptr<const RosterView> roster;
  const TlsContext tls;
  const TransportSettings link_transport;
  const TransportSettings files_transport;
  const std::shared_ptr<Endpoint> endpoint;
  const SessionLimits limits;
  const std::shared_ptr<BlockingCalls> blocking;

  // A new connection's serial, larger than every one taken before.
  std::uint64_t take_serial() { return next_serial_.fetch_add(1); }
  // The serial the next connection will take.
  std::uint64_t next_serial() const { return next_serial_.load(); }

  // The pairing window, under its own lock, aged on its own clock.
  pair::PairWindow& pair_window() { return window_; }
  bool pairing_window_open() const { return window_.is_open(); }
  // The link's cancellation scope: every task of the link runs in it or in a child of it (one
  // per connection); shutting down closes it.
  const std::shared_ptr<TaskScope>& tasks() const { return tasks_; }
  bool spawn(std::string_view name, asio::awaitable<void> task) {
    return tasks_->spawn(name, std::move(task));
  }
  // Notified at shut-down, for tasks that hold the link only weakly (the network watch).
  const std::shared_ptr<kr_rt::Signal>& shut_down_signal() const { return shut_down_signal_; }

  // What mDNS adds to the link, set by link start before anything else runs (with mDNS on).
  struct MdnsHooks {
    // Re-announces this computer.
    std::function<void()> announce;
    // Runs once at shut-down after the connections are closed (the withdrawal).
    std::function<void()> on_shut_down;
  };
  void set_mdns(MdnsHooks hooks);
  // The found services' gate pass of `offer_found_again`; set by the browser's start.
  void set_found_again(std::function<void()> pass);
  bool mdns_on() const { return static_cast<bool>(mdns_.announce); }
  // Re-announces this computer over mDNS (nothing when mDNS is off).
  void announce() const;

  // The engine's queue, without a gate (pairing, notices).
  void emit(LinkEvent event);
  // Says a notice unless its sentence was said within the last minute: a WARN line and an event.
  void emit_notice(LinkNotice notice);

  bool shutting_down() const override;
  bool has_connection(const kr_core::id::SeatId& peer) const;
  std::vector<kr_core::id::SeatId> connected() const;
  std::optional<std::string> peer_name(const kr_core::id::SeatId& peer) const;
  // The seat's name, else its fingerprint: how the link names a computer in its texts.
  std::string name_of(const kr_core::id::SeatId& peer) const;
  // Where the computer's connection reaches it now; ShuttingDown, or none without one.
  kr_core::Result<std::optional<asio::ip::udp::endpoint>, LinkError> current_address(
      const kr_core::id::SeatId& peer) const;
  std::optional<LastEnd> last_end(const kr_core::id::SeatId& peer) const;
  // Reads and removes how the computer's last connection ended (its redial task plans by it).
  std::optional<LastEnd> take_last_end(const kr_core::id::SeatId& peer);

  // This computer's interfaces as last listed, under their own lock.
  route::NetState net_state() const;
  route::NetState swap_net(route::NetState next) override;
  // Where mDNS last found a computer; the redial task dials it after the roster's addresses.
  std::optional<asio::ip::udp::endpoint> mdns_address(const kr_core::id::SeatId& peer) const;
  void set_mdns_address(const kr_core::id::SeatId& peer, const asio::ip::udp::endpoint& at);
  // The found-computer gate's decision on the link's bookkeeping and every connection's
  // address; when admitted, the keys of every connection.
  std::optional<std::vector<kr_core::id::SeatId>> admit_found(const discovery::FoundService& found,
                                                              FoundGateBook::Instant now);
  // Leaves a found service whose computer is not paired here alone for a while.
  void hold_unpaired_found(const std::string& fullname, FoundGateBook::Instant now);
  // Offers every computer mDNS found and that is not connected to the found-computer gate
  // again, the holds of unpaired ones lifted (nothing when mDNS is off).
  void offer_found_again();

  // Enters a connection whose Hello passed; false when it was refused (and closed) instead.
  bool register_connection(const kr_core::id::SeatId& peer, ConnectionEntry entry,
                           const kr_core::msg::Hello& hello);
  bool emit_if_current(const kr_core::id::SeatId& peer, std::uint64_t serial,
                       LinkEvent event) override;
  // A session's end: when `serial` is still the entry, removes it, records the end and reports
  // the Down; otherwise whoever removed it reported it.
  void end_connection(const kr_core::id::SeatId& peer, std::uint64_t serial, std::string reason,
                      LastEnd end);

  // The entry's queues and connection, for the Link operations; nullopt: no entry.
  template <class F>
  auto with_entry(const kr_core::id::SeatId& peer, F&& f)
      -> std::optional<decltype(f(std::declval<ConnectionEntry&>()))> {
    std::lock_guard l(table_mu_);
    auto it = connections_.find(peer);
    if (it == connections_.end()) return std::nullopt;
    return f(it->second);
  }

  void forget(const kr_core::id::SeatId& peer);
  void sleep();
  void wake();
  void shut_down();

  // A redial task for `peer` exists afterwards (unless shutting down); `wake` makes it dial now.
  // `initial_delay` is waited once before its first look (the listening side of a pairing).
  void ensure_redial(const kr_core::id::SeatId& peer, bool wake,
                     std::chrono::seconds initial_delay = std::chrono::seconds(0));
  // Wakes every redial task whose computer has no connection.
  void wake_dialers() override;
  // A redial task that ends removes its entry, unless another handle took its place.
  void drop_dialer(const kr_core::id::SeatId& peer, const std::shared_ptr<RedialHandle>& handle);

  // A dial with the link's endpoint, identity and transport settings.
  DialRequest dial_request(DialTarget target, std::vector<asio::ip::udp::endpoint> addresses);
  // One dial, then the session, then its answer.
  // found_by_mdns: the addresses came from the mDNS browser, so the one that answers is kept
  // in the mDNS address table under the key that answered.
  asio::awaitable<kr_core::Status<DialError>> dial_until_up(DialRequest request,
                                                            bool found_by_mdns = false);

  // Incoming file-transfer connections; false when there is no room (or no receiver).
  bool take_files(Connection conn, const kr_core::id::SeatId& from);

  // Accept gate: the handshake and pairing counts.
  bool admit_handshake(const AdmissionKey& key) override;
  void release_handshake(const AdmissionKey& key) override;
  bool admit_pairing(const AdmissionKey& key) override;
  void release_pairing(const AdmissionKey& key) override;

  // Wakes whoever waits for a change of the connection table or a dial notice.
  void notify_change();
  std::uint64_t change_count() { return changed_.count(); }
  asio::awaitable<bool> wait_change(std::uint64_t seen, kr_rt::Signal::TimePoint deadline) {
    co_return co_await changed_.async_wait_past(seen, deadline);
  }

 private:
  asio::awaitable<void> redial(kr_core::id::SeatId peer, std::shared_ptr<RedialHandle> handle,
                               std::chrono::seconds initial_delay);
  bool was_known_address(const asio::ip::address& a) const;
  // Closes connections taken out of the table from the link's strand, never in the caller.
  void close_later(std::vector<ConnectionEntry> gone, CloseCode code);

  LinkEventSender events_;
  std::optional<kr_rt::Sender<FileConnection>> files_;
  const std::shared_ptr<TaskScope> tasks_;
  std::atomic<std::uint64_t> next_serial_{1};
  const std::shared_ptr<const kr_rt::Clock> window_clock_;
  pair::PairWindow window_;
  const std::shared_ptr<kr_rt::Signal> shut_down_signal_ = std::make_shared<kr_rt::Signal>();
  // Set once before the link's tasks start, read only afterwards.
  MdnsHooks mdns_;
  std::function<void()> found_again_;

  // The connection table.
  mutable std::mutex table_mu_;
  bool shutting_down_ = false;
  std::map<kr_core::id::SeatId, ConnectionEntry> connections_;
  std::map<kr_core::id::SeatId, std::uint64_t> forgotten_;
  std::map<kr_core::id::SeatId, asio::ip::udp::endpoint> last_addr_;
  std::map<kr_core::id::SeatId, std::string> peer_names_;
  std::map<kr_core::id::SeatId, LastEnd> last_end_;
  HandshakeCounts handshakes_;
  HandshakeCounts pairings_;

  // The dialers.
  std::mutex dialers_mu_;
  bool dialers_closed_ = false;  // shutting down: no redial task starts
  std::map<kr_core::id::SeatId, std::shared_ptr<RedialHandle>> dialers_;

  // What discovery keeps.
  mutable std::mutex discovery_mu_;
  std::map<kr_core::id::SeatId, asio::ip::udp::endpoint> mdns_addr_;
  FoundGateBook found_book_;

  NoticeMemory notices_;
  mutable std::mutex net_mu_;
  route::NetState net_;

  kr_rt::Signal changed_;
};

// Which of two connections between the same two computers stays: both computers decide alike,
// from what both ends of each connection share. The connection dialed by the smaller seat key
// stays; between two dialed by the same computer, the one with the smaller exported value.
// True when the new connection stays.
bool newer_stays(const kr_core::id::SeatId& new_dialer, const Tiebreak& new_tiebreak,
                 const kr_core::id::SeatId& old_dialer, const Tiebreak& old_tiebreak);

}  // namespace kr_link::net
