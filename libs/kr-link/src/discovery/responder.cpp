#include "kr_link/discovery/responder.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

#include "kr_link/discovery/interface_diff.hpp"
#include "kr_link/discovery/responder_core.hpp"
#include "kr_link/discovery/send_failure_report.hpp"
#include "kr_link/quic/address.hpp"
#include "kr_sys/clock.hpp"
#include "kr_sys/multicast_socket.hpp"
#include "kr_sys/thread_name.hpp"

namespace kr_link::discovery {

namespace {

struct RegisterService {
  ServiceRecord service;
};
struct StartBrowse {
  DnsName type;
  kr_rt::Sender<BrowseEvent> to;
};
struct Subscribe {
  kr_rt::Sender<ResponderEvent> to;
};
struct KeepOff {
  InterfacePredicate predicate;
};
using Command = std::variant<RegisterService, StartBrowse, Subscribe, KeepOff>;

const kr_sys::IpAddress kGroupV4 = quic::to_sys(asio::ip::make_address("224.0.0.251"));
const kr_sys::IpAddress kGroupV6 = quic::to_sys(asio::ip::make_address("ff02::fb"));

bool valid_service_type(const DnsName& t) {
  const auto& l = t.labels();
  return l.size() >= 3 && l[0].size() >= 2 && l[0].size() <= 16 && l[0][0] == '_' &&
         (equal_ignoring_ascii_case(l[1], "_udp") || equal_ignoring_ascii_case(l[1], "_tcp")) &&
         equal_ignoring_ascii_case(l.back(), "local");
}

kr_core::Status<std::string> check_service(const ServiceRecord& s) {
  using kr_core::Err;
  if (!valid_service_type(s.service_type)) {
    return Err{"the service type " + s.service_type.to_text() +
               " is not of the form _name._udp.local."};
  }
  if (s.full_name.is_root() || !(s.full_name.parent() == s.service_type)) {
    return Err{"the name " + s.full_name.to_text() + " is not an instance of " +
               s.service_type.to_text()};
  }
  const auto& h = s.host_name.labels();
  if (h.size() < 2 || !equal_ignoring_ascii_case(h.back(), "local")) {
    return Err{"the host name " + s.host_name.to_text() + " does not end in .local."};
  }
  std::size_t size = 0;
  for (const auto& t : s.txt) {
    if (t.size() > kMaxTxtStringLength)
      return Err{std::string("a TXT property is longer than 255 bytes")};
    size += 1 + t.size();
  }
  if (size > kMaxTxtRecordSize) return Err{std::string("the TXT record is longer than 1300 bytes")};
  return kr_core::kOk;
}

// Datagrams taken from one socket in a round before what is due is sent: a flood that arrives
// faster than it is read cannot hold the answers back.
constexpr std::size_t kDatagramsPerTurn = 64;
// Responses a round takes in whole. The round's further responses are passed over after a look at
// their header: a flood of them then costs little and cannot fill the socket, so a query behind
// them is still answered at once, and a real computer's records come again with its next answer.
// A count, not a time: on a busy machine a round may wait for the processor, and a budget of time
// would then pass over every response of the round, a goodbye among them.
constexpr std::size_t kResponsesPerTurn = 16;

std::string interface_text(const kr_sys::NetInterface& i) {
  return i.name + " (" + std::to_string(i.index) + ")";
}

// Everything the responder's thread owns.
class Engine {
 public:
  Engine(ResponderOptions options, kr_sys::MulticastSocket v4, kr_sys::MulticastSocket v6)
      : options_(std::move(options)),
        start_ms_(kr_sys::steady_ms_now()),
        responder_(options_.port),
        v4_(std::move(v4)),
        v6_(std::move(v6)) {}

  std::uint64_t now_ms() const {
    return static_cast<std::uint64_t>(kr_sys::steady_ms_now() - start_ms_);
  }

  void apply(Command&& c) {
    std::uint64_t now = now_ms();
    if (auto* r = std::get_if<RegisterService>(&c)) {
      if (!responder_.set_service(now, std::move(r->service))) {
        report(ResponderEvent::Kind::error, "the responder publishes no more services");
      }
    } else if (auto* b = std::get_if<StartBrowse>(&c)) {
      auto it = std::find_if(browsers_.begin(), browsers_.end(),
                             [&](const auto& x) { return x.core.service_type() == b->type; });
      if (it == browsers_.end()) {
        browsers_.push_back(Browser{BrowserCore(b->type), {}, {}});
        it = std::prev(browsers_.end());
        it->core.start(now);
      } else {
        // A late reader learns at once what is known already.
        for (const auto& [key, ev] : it->known) (void)b->to.try_send(ev);
      }
      it->readers.push_back(std::move(b->to));
    } else if (auto* s = std::get_if<Subscribe>(&c)) {
      subscribers_.push_back(std::move(s->to));
    } else if (auto* k = std::get_if<KeepOff>(&c)) {
      keep_off_ = std::move(k->predicate);
      relist_due_ = 0;
    }
  }

  // One round: follow the interfaces, take datagrams, send what is due, hand on reports.
  void turn(bool v4_ready, bool v6_ready) {
    // The interfaces first: a datagram is taken only on an interface already listed, and at
    // start the first queries may be waiting before the first listing.
    if (const auto now = now_ms(); now >= relist_due_) {
      relist(now);
      relist_due_ = now + static_cast<std::uint64_t>(options_.relist_interval.count());
    }
    if (v4_ready) receive(v4_, IpFamily::v4);
    if (v6_ready) receive(v6_, IpFamily::v6);
    flush(now_ms());
  }

  // Milliseconds until the next thing is due.
  int timeout_ms() const {
    std::uint64_t now = now_ms();
    std::uint64_t next = relist_due_;
    if (auto d = responder_.next_deadline()) next = std::min(next, *d);
    for (const auto& b : browsers_) {
      if (auto d = b.core.next_deadline()) next = std::min(next, *d);
    }
    return next <= now ? 0 : static_cast<int>(std::min<std::uint64_t>(next - now, 60'000));
  }

  void stop() {
    std::uint64_t now = now_ms();
    responder_.goodbye(now);
    flush(now);
    // Leaving the groups is left to closing the sockets.
  }

  int fd_v4() const { return v4_.fd(); }
  int fd_v6() const { return v6_.is_open() ? v6_.fd() : -1; }

 private:
  struct Browser {
    BrowserCore core;
    std::vector<kr_rt::Sender<BrowseEvent>> readers;
    std::map<std::string, BrowseEvent> known;  // latest resolution per instance
  };

  void report(ResponderEvent::Kind kind, std::string detail) {
    ResponderEvent e{kind, std::move(detail)};
    std::erase_if(subscribers_, [&](auto& s) {
      auto r = s.try_send(e);
      return !r.ok() && r.error().kind == kr_rt::SendFailure::closed;
    });
  }

  bool wanted(const kr_sys::NetInterface& i) const {
    if (!options_.interfaces.empty()) {
      if (std::find(options_.interfaces.begin(), options_.interfaces.end(), i.name) ==
          options_.interfaces.end())
        return false;
    } else if (i.loopback || i.point_to_point || !i.multicast) {
      return false;
    }
    return i.up && !(keep_off_ && keep_off_(i));
  }

  void relist(std::uint64_t now) {
    std::vector<kr_sys::NetInterface> all;
    if (auto ec = kr_sys::list_net_interfaces(all)) {
      report(ResponderEvent::Kind::error, "the interfaces could not be listed: " + ec.message());
      return;
    }
    std::erase_if(all, [&](const kr_sys::NetInterface& i) { return !wanted(i); });
    auto diff = diff_interfaces(served_, all);
    for (const auto& i : diff.added)
      report(ResponderEvent::Kind::interface_added, interface_text(i));
    for (auto& [idx, s] : diff.next) join(s);
    for (const auto& a : diff.addresses_added) {
      report(ResponderEvent::Kind::address_added,
             a.interface + " " + quic::to_asio(a.ip).to_string());
    }
    for (const auto& a : diff.addresses_removed) {
      report(ResponderEvent::Kind::address_removed,
             a.interface + " " + quic::to_asio(a.ip).to_string());
    }
    for (const auto& s : diff.removed) {
      if (s.joined_v4) (void)v4_.leave(kGroupV4, s.itf.index);
      if (s.joined_v6 && v6_.is_open()) (void)v6_.leave(kGroupV6, s.itf.index);
      report(ResponderEvent::Kind::interface_removed, interface_text(s.itf));
    }
    served_ = std::move(diff.next);
    std::vector<InterfaceAddresses> published;
    for (const auto& [idx, s] : served_) {
      InterfaceAddresses ia{idx, {}, {}};
      for (const auto& a : s.itf.addresses) {
        if ((!a.ip.v6 && s.joined_v4) || (a.ip.v6 && s.joined_v6))
          ia.addresses.push_back(quic::to_asio(a.ip));
        ia.prefixes.push_back(LinkPrefix{quic::to_asio(a.ip), a.prefix_length});
      }
      published.push_back(std::move(ia));
    }
    responder_.set_interfaces(now, std::move(published));
    // New ground to search: ask again from the start.
    if (diff.changed) {
      for (auto& b : browsers_) b.core.start(now);
    }
  }

  // Joins the groups of the families the interface has addresses of, where not yet joined.
  void join(ServedInterface& s) {
    const auto& i = s.itf;
    bool has_v4 =
        std::any_of(i.addresses.begin(), i.addresses.end(), [](auto& a) { return !a.ip.v6; });
    bool has_v6 =
        std::any_of(i.addresses.begin(), i.addresses.end(), [](auto& a) { return a.ip.v6; });
    if (has_v4 && !s.joined_v4) {
      auto ec = v4_.join(kGroupV4, i.index);
      s.joined_v4 = !ec || ec == std::errc::address_in_use;
      if (!s.joined_v4)
        report(ResponderEvent::Kind::error,
               "224.0.0.251 could not be joined on " + interface_text(i) + ": " + ec.message());
    }
    if (has_v6 && v6_.is_open() && !s.joined_v6) {
      auto ec = v6_.join(kGroupV6, i.index);
      s.joined_v6 = !ec || ec == std::errc::address_in_use;
      if (!s.joined_v6)
        report(ResponderEvent::Kind::error,
               "ff02::fb could not be joined on " + interface_text(i) + ": " + ec.message());
    }
  }

  void receive(kr_sys::MulticastSocket& sock, IpFamily family) {
    std::array<std::uint8_t, kMaxMessageSize> buf;
    std::size_t responses = 0;
    for (std::size_t taken = 0; taken < kDatagramsPerTurn; ++taken) {
      kr_sys::MulticastSocket::Received got;
      auto ec = sock.receive(buf, got);
      if (ec) {
        if (ec != std::errc::resource_unavailable_try_again &&
            ec != std::errc::operation_would_block) {
          report(ResponderEvent::Kind::error, "receiving failed: " + ec.message());
        }
        return;
      }
      if (got.truncated || !served_.count(got.ifindex)) continue;
      if (is_response_datagram(std::span<const std::uint8_t>(buf.data(), got.size)) &&
          responses++ >= kResponsesPerTurn) {
        continue;
      }
      auto msg = decode_message(std::span<const std::uint8_t>(buf.data(), got.size));
      if (!msg) continue;  // malformed traffic from others is not ours to report
      std::uint64_t now = now_ms();
      if (msg->is_response()) {
        for (auto& b : browsers_) b.core.on_response(now, *msg, got.ifindex);
      } else {
        asio::ip::address from = quic::to_asio(got.from);
        if (from.is_v6()) {
          auto v6 = from.to_v6();
          if (v6.is_link_local()) v6.scope_id(got.ifindex);
          from = v6;
        }
        responder_.on_query(now, *msg, got.ifindex, family,
                            asio::ip::udp::endpoint(from, got.from_port));
      }
    }
  }

  void send(const Outgoing& o) {
    auto bytes = encode_message(o.message);
    if (!bytes) {
      report(ResponderEvent::Kind::error, std::string("a message could not be written: ") +
                                              std::string(bytes.error().message()));
      return;
    }
    auto sent = [&](const std::string& where, std::error_code ec) {
      if (ec) {
        auto text =
            send_failures_.on_failure(now_ms(), "sending to " + where + " failed: " + ec.message());
        if (text) report(ResponderEvent::Kind::error, std::move(*text));
      } else {
        report(ResponderEvent::Kind::message_sent,
               (o.message.is_response()
                    ? "response of " + std::to_string(o.message.answers.size()) + " records"
                    : "query of " + std::to_string(o.message.questions.size()) + " questions") +
                   " to " + where);
      }
    };
    if (o.unicast_to) {
      auto& sock = o.unicast_to->address().is_v4() ? v4_ : v6_;
      if (!sock.is_open()) return;
      sent(o.unicast_to->address().to_string(),
           sock.send(*bytes, quic::to_sys(o.unicast_to->address()), o.unicast_to->port(),
                     o.ifindex));
      return;
    }
    for (const auto& [idx, s] : served_) {
      if (o.ifindex != 0 && o.ifindex != idx) continue;
      if (s.joined_v4 && (!o.family || *o.family == IpFamily::v4)) {
        sent("224.0.0.251 on " + s.itf.name, v4_.send(*bytes, kGroupV4, options_.port, idx));
      }
      if (s.joined_v6 && (!o.family || *o.family == IpFamily::v6)) {
        sent("ff02::fb on " + s.itf.name, v6_.send(*bytes, kGroupV6, options_.port, idx));
      }
    }
  }

  void flush(std::uint64_t now) {
    for (const auto& o : responder_.poll(now)) send(o);
    for (auto& b : browsers_) {
      for (const auto& o : b.core.poll(now)) send(o);
      for (auto& ev : b.core.take_events()) {
        if (auto* r = std::get_if<ServiceResolved>(&ev)) {
          b.known[r->fullname] = ev;
        } else {
          b.known.erase(std::get<ServiceRemoved>(ev).fullname);
        }
        bool dropped = false;
        std::erase_if(b.readers, [&](auto& s) {
          auto r = s.try_send(ev);
          dropped = dropped || (!r.ok() && r.error().kind == kr_rt::SendFailure::full);
          return !r.ok() && r.error().kind == kr_rt::SendFailure::closed;
        });
        if (dropped)
          report(ResponderEvent::Kind::error,
                 "a browse result was dropped: its reader is not keeping up");
      }
    }
  }

  ResponderOptions options_;
  std::int64_t start_ms_;
  ResponderCore responder_;
  std::vector<Browser> browsers_;
  std::vector<kr_rt::Sender<ResponderEvent>> subscribers_;
  InterfacePredicate keep_off_;
  kr_sys::MulticastSocket v4_;
  kr_sys::MulticastSocket v6_;
  std::map<unsigned, ServedInterface> served_;
  std::uint64_t relist_due_ = 0;
  SendFailureReport send_failures_;
};

}  // namespace

struct Responder::Shared {
  std::mutex mu;
  std::deque<Command> commands;
  bool stopping = false;
  bool stopped = false;
  kr_sys::WakeFd wake;
  std::thread thread;

  kr_core::Status<std::string> push(Command c) {
    {
      std::lock_guard lk(mu);
      if (stopping) return kr_core::Err{std::string("the mDNS responder has stopped")};
      commands.push_back(std::move(c));
    }
    wake.wake();
    return kr_core::kOk;
  }
};

namespace {

void run(std::shared_ptr<Responder::Shared> shared, std::unique_ptr<Engine> engine) {
  (void)kr_sys::set_thread_name(kResponderThreadName);
  bool ready[3] = {false, false, false};
  for (;;) {
    // The commands come first: one given before a datagram was sent (a service registered
    // before a query) is in force when that datagram is taken, even when both woke this wait.
    std::deque<Command> commands;
    bool stopping;
    {
      std::lock_guard lk(shared->mu);
      commands.swap(shared->commands);
      stopping = shared->stopping;
    }
    for (auto& c : commands) engine->apply(std::move(c));
    if (stopping) break;
    engine->turn(ready[1], ready[2]);
    const int fds[] = {shared->wake.fd(), engine->fd_v4(), engine->fd_v6()};
    std::fill(std::begin(ready), std::end(ready), false);
    std::size_t n = engine->fd_v6() >= 0 ? 3 : 2;
    (void)kr_sys::wait_readable(std::span<const int>(fds, n), engine->timeout_ms(),
                                std::span<bool>(ready, n));
    if (ready[0]) shared->wake.drain();
  }
  engine->stop();
  // The engine goes here, and with it every channel's sending end: readers see them close.
}

}  // namespace

kr_core::Result<std::shared_ptr<Responder>, std::string> Responder::start(
    ResponderOptions options) {
  kr_sys::MulticastSocket v4, v6;
  if (auto ec = kr_sys::MulticastSocket::open(false, options.port, v4)) {
    return kr_core::Err{"UDP port " + std::to_string(options.port) +
                        " could not be opened for mDNS: " + ec.message()};
  }
  // Without IPv6 the responder works over IPv4 alone.
  if (options.ipv6) (void)kr_sys::MulticastSocket::open(true, options.port, v6);
  auto shared = std::make_shared<Shared>();
  auto engine = std::make_unique<Engine>(std::move(options), std::move(v4), std::move(v6));
  try {
    shared->thread = std::thread(run, shared, std::move(engine));
  } catch (const std::system_error& e) {
    return kr_core::Err{std::string("the mDNS thread could not start: ") + e.what()};
  }
  return std::shared_ptr<Responder>(new Responder(std::move(shared)));
}

Responder::Responder(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

Responder::~Responder() {
  shutdown();
}

kr_core::Status<std::string> Responder::register_service(ServiceRecord service) {
  if (auto ok = check_service(service); !ok) return ok;
  return shared_->push(RegisterService{std::move(service)});
}

kr_core::Result<kr_rt::Receiver<BrowseEvent>, std::string> Responder::browse(
    std::string_view service_type) {
  auto type = DnsName::from_text(service_type);
  if (!type || !valid_service_type(*type)) {
    return kr_core::Err{"the service type " + std::string(service_type) +
                        " is not of the form _name._udp.local."};
  }
  auto [tx, rx] = kr_rt::make_queue<BrowseEvent>(kResponderChannelCapacity);
  if (auto ok = shared_->push(StartBrowse{std::move(*type), std::move(tx)}); !ok)
    return kr_core::Err{ok.error()};
  return std::move(rx);
}

kr_core::Result<kr_rt::Receiver<ResponderEvent>, std::string> Responder::subscribe() {
  auto [tx, rx] = kr_rt::make_queue<ResponderEvent>(kResponderChannelCapacity);
  if (auto ok = shared_->push(Subscribe{std::move(tx)}); !ok) return kr_core::Err{ok.error()};
  return std::move(rx);
}

kr_core::Status<std::string> Responder::keep_off(InterfacePredicate predicate) {
  return shared_->push(KeepOff{std::move(predicate)});
}

void Responder::shutdown() {
  {
    std::lock_guard lk(shared_->mu);
    if (shared_->stopped) return;
    shared_->stopping = true;
    shared_->stopped = true;
  }
  shared_->wake.wake();
  if (shared_->thread.joinable()) {
    if (shared_->thread.get_id() == std::this_thread::get_id()) {
      shared_->thread.detach();
    } else {
      shared_->thread.join();
    }
  }
}

bool Responder::running() const {
  std::lock_guard lk(shared_->mu);
  return !shared_->stopping;
}

}  // namespace kr_link::discovery
