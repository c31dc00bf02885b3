#pragma once
// What every link task and the Link operations reach: the values fixed at the start, and the
// parts the link's state is kept in, each with the rule of its own header:
// - `table`: the connection table and the engine's event queue (connection_table.hpp);
// - `dialers`: the redial handles (dialers.hpp);
// - `discovery`: what mDNS found and adds (discovery_book.hpp);
// - `net`: the interface picture (net_picture.hpp);
// - the pairing window and the notice memory, each under a lock of its own.
// Each part's lock is taken alone, and none is held while a connection is closed or its
// packets are written. This type holds no lock of its own: its operations that span parts
// take one part at a time.
//
// Every task of the link runs on the strand `ex`, in the link's task scope or in its
// connection's child scope; shutting down closes the scope, which cancels every wait left.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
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
#include "kr_link/net/connection_table.hpp"
#include "kr_link/net/dialers.hpp"
#include "kr_link/net/discovery_book.hpp"
#include "kr_link/net/file_connection.hpp"
#include "kr_link/net/net_picture.hpp"
#include "kr_link/net/network_watch.hpp"
#include "kr_link/net/vpn_diagnosis.hpp"
#include "kr_link/pair/pair_window.hpp"
#include "kr_link/quic/close_code.hpp"
#include "kr_link/quic/dial.hpp"
#include "kr_link/quic/endpoint.hpp"
#include "kr_link/quic/task_scope.hpp"
#include "kr_link/roster_view.hpp"
#include "kr_rt/clock.hpp"
#include "kr_rt/queue.hpp"
#include "kr_rt/signal.hpp"

namespace kr_link::net {

// Time limits of a session; tests shorten them.
struct SessionLimits {
  std::chrono::milliseconds hello{10'000};           // for the other side's Hello
  std::chrono::milliseconds version_refusal{2'000};  // before closing a version mismatch
};

// This computer's values that every session announces in its Hello.
struct OwnSeat {
  kr_core::id::SeatId key;
  kr_core::id::SeatName name;
  std::string app_version;
  std::optional<kr_core::chord::KeyChord> panic;
  kr_core::Platform platform = kr_core::Platform::Linux;
};

class LinkContext : public WatchHost, public std::enable_shared_from_this<LinkContext> {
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
  explicit LinkContext(Parts parts);
  ~LinkContext() override;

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

  ConnectionTable table;
  Dialers dialers;
  DiscoveryBook discovery;
  NetPicture net;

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

  // Says a notice unless its sentence was said within the last minute: a WARN line and an event.
  void emit_notice(LinkNotice notice);
  // The seat's name, else its fingerprint: how the link names a computer in its texts.
  std::string name_of(const kr_core::id::SeatId& peer) const;

  // Network watch: the table's shutting-down flag, the interface picture, the dialers.
  bool shutting_down() const override { return table.shutting_down(); }
  route::NetState swap_net(route::NetState next) override { return net.swap(std::move(next)); }
  // Wakes every redial task whose computer has no connection.
  void wake_dialers() override;

  // Enters a connection whose Hello passed; false when it was refused (and closed) instead.
  bool register_connection(const kr_core::id::SeatId& peer, ConnectionEntry entry,
                           const kr_core::msg::Hello& hello);
  // A session's end: when `serial` is still the entry, removes it, records the end and reports
  // the Down; otherwise whoever removed it reported it.
  void end_connection(const kr_core::id::SeatId& peer, std::uint64_t serial, std::string reason,
                      LastEnd end);

  void forget(const kr_core::id::SeatId& peer);
  void sleep();
  void wake();
  void shut_down();

  // A redial task for `peer` exists afterwards (unless shutting down); `wake` makes it dial now.
  // `initial_delay` is waited once before its first look (the listening side of a pairing).
  void ensure_redial(const kr_core::id::SeatId& peer, bool wake,
                     std::chrono::seconds initial_delay = std::chrono::seconds(0));

  // The found-computer gate's decision on the discovery book and every connection's address;
  // when admitted, the keys of every connection.
  std::optional<std::vector<kr_core::id::SeatId>> admit_found(const discovery::FoundService& found,
                                                              FoundGateBook::Instant now);

  // A dial with the link's endpoint, identity and transport settings.
  DialRequest dial_request(DialTarget target, std::vector<asio::ip::udp::endpoint> addresses);
  // One dial, then the session, then its answer.
  // found_by_mdns: the addresses came from the mDNS browser, so the one that answers is kept
  // in the mDNS address table under the key that answered.
  asio::awaitable<kr_core::Status<DialError>> dial_until_up(DialRequest request,
                                                            bool found_by_mdns = false);

  // Incoming file-transfer connections; false when there is no room (or no receiver).
  bool take_files(Connection conn, const kr_core::id::SeatId& from);

  // Wakes whoever waits for a change of the connection table or a dial notice.
  void notify_change();
  std::uint64_t change_count() { return changed_.count(); }
  asio::awaitable<bool> wait_change(std::uint64_t seen, kr_rt::Signal::TimePoint deadline) {
    co_return co_await changed_.async_wait_past(seen, deadline);
  }

 private:
  asio::awaitable<void> redial(kr_core::id::SeatId peer, std::shared_ptr<RedialHandle> handle,
                               std::chrono::seconds initial_delay);
  // Closes connections taken out of the table from the link's strand, never in the caller.
  void close_later(std::vector<ConnectionEntry> gone, CloseCode code);

  std::optional<kr_rt::Sender<FileConnection>> files_;
  const std::shared_ptr<TaskScope> tasks_;
  const std::shared_ptr<const kr_rt::Clock> window_clock_;
  pair::PairWindow window_;
  const std::shared_ptr<kr_rt::Signal> shut_down_signal_ = std::make_shared<kr_rt::Signal>();
  NoticeMemory notices_;
  kr_rt::Signal changed_;
};

}  // namespace kr_link::net
