#pragma once
// The endpoint's and the connections' shared state.
//
// What guards what:
// - ConnCore::mu guards one connection's QUIC and TLS state and everything beside it (streams,
//   datagram queues, state, reason, timer deadline). Every ngtcp2 call on the connection and
//   every callback ngtcp2 and GnuTLS make from it (the TLS verifier and certificate choice
//   included) run with it held; packets are written and encrypted under it, and it is held by
//   no other connection's work, so one connection's batch never delays another's packets.
// - EndpointCore::mu guards the endpoint's tables only: closing, the connection-id map, the
//   connection set and the waiting attempts. It is held for a lookup
//   or an update, never across an ngtcp2 call, an encryption or a send.
// - The socket takes sends from any thread at once (one system call per batch); the receive
//   loop is its only reader. It never waits for a connection's lock: when the lock is free it
//   reads the packets in place, else it leaves copies in the connection's inbox (under
//   ConnCore::inbox_mu) and whoever holds the lock serves them as it lets go (ConnLock), so a
//   connection busy writing delays no other connection's packets.
// - A connection served apart (its settings' `apart`, with the endpoint's apart executor, as
//   fixed when it is made) is read, written and timed only in turns posted to that executor:
//   the receive loop hands each batch's packets for it over to such a turn, which takes the
//   lock there; a caller elsewhere (a reader, a writer, the timer task) still takes its lock
//   for its state, but leaves owed writes to such a turn instead of serving them.
// - The TLS verifier asks the roster and the pairing window without waiting for their locks
//   (the roster's try, the window's published state).
// - The waits' own locks (kr_rt::Signal, Latch) are leaves: they complete a waiter by deferring
//   it.
// Lock order: a connection's mu, then the endpoint's mu (a connection enters and removes its
// ids and itself) or its inbox_mu; the endpoint's mu is never held while a connection's is
// taken, and no two connections' locks are ever held at once.

#include <asio/ip/udp.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kr_link/quic/connection.hpp"
#include "kr_link/quic/endpoint.hpp"
#include "kr_rt/signal.hpp"
#include "latch.hpp"
#include "ng_layer.hpp"
#include "tls_session.hpp"

namespace kr_link::quic::detail {

// Datagrams received and not yet taken: beyond this many bytes new ones are dropped.
inline constexpr std::size_t kDatagramReceiveBuffer = 65'536;
// Where the port sits in an IPv4 and an IPv6 socket address alike.
inline constexpr std::size_t kPortOffset = 2;
// Packets a connection writes before it hands them to the socket in one call.
inline constexpr std::size_t kSendBatch = 64;
// Batches one flush writes before it lets what waits on its thread go first (another
// connection's key, say) and goes on from the back of the queue.
inline constexpr int kFlushRounds = 1;
// Turns of the runtime what reading a message owes waits for an answer to carry it: a message
// passes through a few tasks (stream reader, session, its handler) before it is answered.
inline constexpr int kAnswerTurns = 8;
// However many messages come meanwhile, none waits longer than this for its acknowledgement
// (in nanoseconds, as ngtcp2 counts them): well inside the 25 ms this side tells the other it
// may hold one back, and long enough that a thread put aside for a while by a busy machine
// does not send the acknowledgement alone just before the answer.
inline constexpr ng::Timestamp kAnswerWaitMost = 5'000'000;
// Fewer bytes than this (under the smallest QUIC packet) handed to readers or read by one count
// as a message, which may be answered; more as bulk data, whose acknowledgement and credit go
// at once, for its sender.
inline constexpr std::size_t kMessageRead = 1200;

struct ConnCore;

// Hashes connection-id keys and their views alike, so a received packet's id is looked up
// without making a key.
struct CidKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
};

struct IncomingCore {
  std::weak_ptr<struct EndpointCore> ep;
  std::vector<std::uint8_t> packet;
  ng::InitialHeader hd;
  ng::SockAddr remote;
  ng::SockAddr local;  // the address the client reached
  ng::TokenCheck token;
  bool answered = false;
};

struct EndpointCore : std::enable_shared_from_this<EndpointCore> {
  explicit EndpointCore(asio::any_io_executor e) : ex(e), sock(e) {}

  asio::any_io_executor ex;
  asio::ip::udp::socket sock;
  int fd = -1;
  bool v6 = false;
  ng::SockAddr local;
  std::array<std::uint8_t, 32> reset_secret{};
  std::array<std::uint8_t, 32> retry_secret{};
  EndpointOptions opts;
  std::shared_ptr<TaskScope> tasks;

  // The tables, under `mu`: the receive loop, dialers, acceptors and connections all change them.
  mutable std::mutex mu;
  bool closing = false;
  std::unordered_map<std::string, std::shared_ptr<ConnCore>, CidKeyHash, std::equal_to<>> by_cid;
  std::unordered_set<std::shared_ptr<ConnCore>> conns;
  std::deque<std::shared_ptr<IncomingCore>> waiting;
  std::size_t waiting_bytes = 0;
  std::unordered_set<std::string> pending;     // client-chosen dcids of unanswered attempts
  std::atomic<std::uint32_t> kernel_drops{0};  // datagrams the kernel dropped, as it last said
  kr_sys::UdpOffload offload;                  // what the kernel does, as found at the start
  std::atomic<bool> segment_refused{false};    // the kernel refused to segment a send since
  kr_rt::Signal incoming_sig;

  // Sends from `from`, an address of this computer, or from the routes' choice when it is the
  // endpoint's own (wildcard) address, as without it. Any thread, no lock.
  void send(const ng::SockAddr& to, std::span<const std::uint8_t> data, const ng::SockAddr& from);
  // Sends packets laid back to back in `bytes`, of the sizes `sizes`, in as few calls as the
  // kernel allows. Any thread, no lock.
  void send_batch(const ng::SockAddr& to, std::span<const std::uint8_t> bytes,
                  std::span<const std::uint16_t> sizes, const ng::SockAddr& from);
  // The connection a datagram's ids route it to; none for a new attempt or a datagram the
  // endpoint answers or drops itself (taking both of them under `mu`).
  std::shared_ptr<ConnCore> route_datagram(std::span<const std::uint8_t> pkt,
                                           const ng::SockAddr& from, const ng::SockAddr& to);
  // Enters a new connection's ids and the connection itself; false (and nothing entered) when
  // the endpoint is closing.
  bool enter(const std::shared_ptr<ConnCore>& c);
  // Takes its own reference: the frame must keep the endpoint alive from its creation on.
  asio::awaitable<void> recv_loop(std::shared_ptr<EndpointCore> self);
  void close_all(std::uint64_t app_code);
};

// Holds a connection's lock; letting go serves the packets the receive loop left meanwhile.
class ConnLock {
 public:
  explicit ConnLock(ConnCore& c);
  ~ConnLock();
  ConnLock(const ConnLock&) = delete;
  ConnLock& operator=(const ConnLock&) = delete;

 private:
  ConnCore& c_;
};

// Closes its connection when the last handle holding it lets go.
struct DropCloser {
  DropCloser(std::shared_ptr<ConnCore> c, std::uint64_t code) : core(std::move(c)), code(code) {}
  DropCloser(const DropCloser&) = delete;
  DropCloser& operator=(const DropCloser&) = delete;
  ~DropCloser();
  std::shared_ptr<ConnCore> core;
  std::uint64_t code;
};

// The endpoint's inside, for code of this library that must reach past its public face.
struct EndpointAccess {
  // Starts a connection like Endpoint::connect, with `adjust` setting the offered protocols.
  static kr_core::Result<Connection, std::string> connect_adjusted(
      Endpoint& ep, const asio::ip::udp::endpoint& remote, const ClientConfig& cfg,
      const std::function<void(gnutls_session_t)>& adjust);
  static const std::shared_ptr<ConnCore>& core_of(const Connection& c) { return c.core_; }
};

// The other side's stop of one send stream: its STOP_SENDING code, once the stream closed on it
// before this side reset or finished the stream. Shared with the stream's handles, which still
// hear it after the stream's state here is gone. Under the connection's mu.
struct SendStop {
  std::optional<std::uint64_t> code;
};

struct SendState {
  std::deque<std::vector<std::uint8_t>> chunks;
  std::uint64_t base = 0;    // stream offset of chunks.front()
  std::uint64_t acked = 0;   // everything below is acknowledged
  std::uint64_t unsent = 0;  // first byte not yet handed to QUIC
  std::uint64_t end = 0;     // end of what was written
  bool fin = false;
  bool fin_sent = false;
  bool closed = false;
  std::shared_ptr<SendStop> stop;
  int priority = 0;
  std::shared_ptr<kr_rt::Signal> writable;
  // Data or the end not yet handed to QUIC.
  bool waiting() const { return unsent < end || (fin && !fin_sent); }
};

struct RecvState {
  std::vector<std::uint8_t> buf;
  std::size_t pos = 0;
  bool fin = false;
  std::optional<std::uint64_t> reset;
  bool stopped = false;
  bool released = false;  // done with here (read to its end, reset or stopped)
  // Unread bytes the waiting reader asked for: fewer wake nobody.
  std::size_t wanted = 1;
  std::shared_ptr<kr_rt::Signal> readable;
};

// Packets the receive loop left for its connection while the lock was busy, copied back to
// back into one buffer that keeps its room from batch to batch; also a batch handed over to a
// connection served apart.
class Inbox {
 public:
  struct Packet {
    std::size_t size;
    ng::SockAddr from;
  };
  bool empty() const { return packets_.empty(); }
  void add(std::span<const std::uint8_t> bytes, const ng::SockAddr& from) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    packets_.push_back({bytes.size(), from});
  }
  // Each packet in the order it came, as each(bytes, from).
  template <class Each>
  void for_each(Each each) const {
    std::size_t at = 0;
    for (const auto& p : packets_) {
      each(std::span<const std::uint8_t>(bytes_.data() + at, p.size), p.from);
      at += p.size;
    }
  }
  void clear() {
    bytes_.clear();
    packets_.clear();
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<Packet> packets_;
};

// A packet of the receive loop's batch, read where the loop received it.
struct ArrivedPacket {
  std::span<const std::uint8_t> bytes;
  const ng::SockAddr* from = nullptr;
};

struct ConnCore : ng::ConnEvents, std::enable_shared_from_this<ConnCore> {
  enum class State { Handshaking, Up, Closing, Draining, Gone };

  explicit ConnCore(std::shared_ptr<EndpointCore> e) : ep(std::move(e)) {}

  std::shared_ptr<EndpointCore> ep;
  // Where the connection is served, and whether that is the endpoint's apart executor: fixed
  // by serve_on before the connection's ids are entered, so never changed once it is reached.
  asio::any_io_executor exec;
  bool apart = false;
  // The connection's state below, its ngtcp2 connection and its TLS session: the link's tasks,
  // the receive loop and the timer task all reach them.
  mutable std::mutex mu;
  bool dialed_here = false;
  bool server = false;
  TransportSettings ts;
  std::optional<TransportSettings> files_ts;  // listener: the settings of files connections
  std::unique_ptr<TlsSession> tls;
  std::unique_ptr<ng::Conn> ng;
  ng::Path path;
  State state = State::Handshaking;
  std::optional<CloseReason> reason;
  std::vector<std::string> cid_keys;
  std::map<std::int64_t, SendState> sends;
  // Closed send streams, dropped from `sends` at the next flush (which walks them all).
  std::vector<std::int64_t> sends_closed;
  std::map<std::int64_t, RecvState> recvs;
  std::deque<std::int64_t> accept_uni_q;
  // With the stop of each one's sending half, which outlives the stream's state.
  std::deque<std::pair<std::int64_t, std::shared_ptr<SendStop>>> accept_bi_q;
  std::deque<std::vector<std::uint8_t>> dgram_in;
  std::size_t dgram_in_bytes = 0;
  std::deque<std::vector<std::uint8_t>> dgram_out;
  std::size_t dgram_out_bytes = 0;
  std::vector<std::uint8_t> close_packet;
  ng::Timestamp close_deadline = 0;
  std::uint64_t packets_sent = 0;
  std::uint64_t packets_received = 0;
  std::uint64_t window_raised = 0;
  std::uint64_t unacked = 0;  // written on all streams, neither acknowledged nor dropped yet
  // Packets written and not yet sent, back to back in kMaxPacket slots, and their sizes.
  std::vector<std::uint8_t> out_packets;
  std::vector<std::uint16_t> out_sizes;
  // The receive loop's alone: this connection's packets in the batch being read, still in the
  // loop's receive buffer.
  std::vector<ArrivedPacket> arrived;
  // Packets received and not yet read, and whether a flush is owed after reading them: the
  // receive loop leaves them here under this lock instead of waiting for `mu`.
  std::mutex inbox_mu;
  Inbox inbox;    // under inbox_mu
  Inbox reading;  // under mu: the inbox being read, swapped with it to keep both buffers' room
  bool inbox_flush = false;                     // under inbox_mu
  bool inbox_timer = false;                     // under inbox_mu: the timer task's deadline came
  std::atomic<bool> flush_queued{false};        // flush_later's flush is on its way
  std::atomic<bool> answer_awaited{false};      // flush_soon's flush is on its way
  std::atomic<std::uint64_t> messages_read{0};  // by flush_soon: messages that may be answered
  std::atomic<ng::Timestamp> last_sent{0};      // when the last packets were sent
  std::size_t handed = 0;  // under mu: bytes the packets just read brought waiting readers
  // The timer task works without waiting for the lock: whoever lets go of the lock publishes
  // the connection's deadline, and the task's turn is served like a packet (inbox_timer).
  std::atomic<ng::Timestamp> deadline{0};  // as the last holder of the lock left it
  std::atomic<ng::Timestamp> timer_at{0};  // the deadline the timer task waits for
  std::atomic<bool> over{false};           // gone: the timer task ends
  Latch left_handshake;                    // up or ended; waited on by any number of tasks
  Latch ended;  // closing, draining or gone; waited on by any number of tasks
  kr_rt::Signal accept_uni_sig;
  kr_rt::Signal accept_bi_sig;
  kr_rt::Signal uni_credit_sig;  // the other side allows more unidirectional streams, or room came
  kr_rt::Signal dgram_sig;
  // Waited on with a deadline by the timer task alone.
  kr_rt::Signal timer_sig;

  // ngtcp2 events, all under mu.
  void on_handshake_completed() override;
  void on_handshake_confirmed() override;
  void on_stream_open(std::int64_t id) override;
  void on_stream_data(std::int64_t id, std::span<const std::uint8_t> data, bool fin) override;
  void on_stream_acked(std::int64_t id, std::uint64_t offset, std::uint64_t len) override;
  void on_stream_close(std::int64_t id, std::optional<std::uint64_t> app_code) override;
  void on_stream_reset(std::int64_t id, std::uint64_t app_code) override;
  const TransportSettings* on_protocol_chosen() override;
  void on_stream_credit(std::int64_t) override {}
  void on_streams_credit() override { uni_credit_sig.notify(); }
  // Whether a unidirectional stream may open now: the other side's credit, and with
  // open_within_send_window, room under the send window. Under mu.
  bool may_open_uni_locked() const;
  // Wakes an opener waiting for room under the send window when what was unacknowledged,
  // `unacked_before` a moment ago, has just fallen below it. Under mu.
  void wake_opener_if_room_came_locked(std::uint64_t unacked_before);
  void on_datagram(std::span<const std::uint8_t> data) override;
  void on_new_cid(const ng::Cid& cid) override;
  void on_retire_cid(const ng::Cid& cid) override;
  void on_stateless_reset() override;

  // Takes `s` as the connection's settings. Under mu.
  void use_settings_locked(const TransportSettings& s) { ts = s; }
  // Fixes where the connection is served: apart when `s` asks it and the endpoint has an
  // apart executor, else on the endpoint's. Before the connection can be reached.
  void serve_on(const TransportSettings& s);
  // Served apart, and this thread is not in one of its turns: reading and writing are left to
  // such a turn. Any thread.
  bool served_elsewhere() const;
  // Posts f(*this) there, as a turn of this connection, unless the connection is gone by then.
  template <class F>
  void post_turn(F f);

  // The receive loop's, once its batch was read: the batch's packets (`arrived`) are read in
  // place when the lock is free; else they are copied to the inbox and read by whoever holds
  // the lock when it lets go. A connection served apart is handed them instead
  // (hand_over_arrived). True when served here.
  bool serve_arrived();
  // Moves `arrived` into a turn of the connection's own, which reads them.
  void hand_over_arrived();
  // The timer task's when its deadline came: served now when the lock is free, else by whoever
  // holds it when it lets go. True when served here.
  bool serve_inbox(bool timer);
  // Flushes again from the back of the runtime's queue, on any of its threads; several asks
  // before that flush runs are served by it. Any thread, no lock needed.
  void flush_later();
  // Flushes what handing readers `bytes` owes (acknowledgements, credit): for a message, once
  // the tasks the reading woke had kAnswerTurns turns, so that an answer they write carries it;
  // at once for bulk data, when something waits to be sent, or when nothing was read and no
  // answer is awaited. `message`: a message was just read, which restarts the count. Several
  // asks before that flush runs are served by it. Under mu.
  void flush_soon(std::size_t bytes, bool message);
  // One turn of the wait flush_soon began at `since`; `seen` messages had been read at the
  // last turn, `left` turns remain.
  void await_answer(std::uint64_t seen, int left, ng::Timestamp since);
  // Whether a datagram or a stream's data or end waits to be sent. Under mu.
  bool sending_waits_locked() const;
  // Lets go of mu, reading and answering every packet left meanwhile first.
  void unlock_serving();

  // All under mu.
  // Reads the packets left in the inbox, then `also` (which came after them), and serves the
  // timer's turn, then writes what they call for.
  void read_inbox_locked(std::span<const ArrivedPacket> also = {});
  // Reads one packet; what it calls for is written by the next flush.
  void on_packet_locked(std::span<const std::uint8_t> pkt, const ng::Path& from);
  // Writes every packet the connection may send now, a batch at a time, each batch in one
  // send, spaced as ngtcp2's pacing says; past kFlushRounds batches the rest goes from
  // flush_later.
  void flush_locked();
  void on_timer_locked();
  void close_locked(std::uint64_t app_code);
  void close_with_locked(ng::Conn::CloseKind kind, std::uint64_t code, CloseReason why);
  void enter_closing_locked(CloseReason why, bool draining);
  void finish_locked();
  void wake_all_locked();
  bool peer_initiated(std::int64_t id) const { return (id & 1) != (server ? 1 : 0); }
  SendState& new_send_locked(std::int64_t id, int priority);
  // A stream this side is done with; one the other side opened may be followed by another.
  void release_recv_locked(std::int64_t id, RecvState& r);
  RecvState& new_recv_locked(std::int64_t id);
  ng::Timestamp deadline_locked() const;
  // One packet into `out`: datagrams first, then the stream of highest priority with data;
  // its length (0: nothing may go now), or the connection's fatal error. A stream found
  // blocked is added to `skip`.
  struct PacketWrite {
    std::size_t len = 0;
    std::optional<int> fatal;
  };
  PacketWrite write_packet_locked(std::span<std::uint8_t> out, ng::Timestamp ts,
                                  std::unordered_set<std::int64_t>& skip);

  // Takes its own reference: the frame must keep the connection alive from its creation on.
  asio::awaitable<void> timer_loop(std::shared_ptr<ConnCore> self);
  void start_timer();
};

}  // namespace kr_link::quic::detail
