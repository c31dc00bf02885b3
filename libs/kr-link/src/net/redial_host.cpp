#include "net/redial_host.hpp"

#include "kr_link/net/link_context.hpp"
#include "kr_link/net/route/net_route.hpp"
#include "kr_link/net/vpn_diagnosis.hpp"
#include "kr_rt/log.hpp"
#include "kr_sys/random.hpp"

namespace kr_link::net {

namespace {

constexpr std::string_view kLogTarget = "kr_link::quic::dial";

class LinkRedialHost final : public RedialHost {
 public:
  LinkRedialHost(std::shared_ptr<LinkContext> link, kr_core::id::SeatId peer,
                 std::shared_ptr<RedialHandle> handle)
      : link_(std::move(link)), peer_(peer), handle_(std::move(handle)) {}

  Instant now() override { return std::chrono::steady_clock::now(); }

  std::uint32_t random() override {
    std::uint8_t b[4];
    kr_sys::fill_random(b);
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
  }

  redial::Looked look() override {
    redial::Looked seen;
    seen.stop = handle_->stopped || link_->shutting_down();
    if (seen.stop) return seen;
    seen.wakes = handle_->wakes.load();
    // Armed before the check, so a change in between still ends the wait.
    armed_ = link_->change_count();
    seen.connected = link_->table.has_connection(peer_);
    if (!seen.connected) {
      if (auto end = link_->table.take_last_end(peer_)) {
        seen.end = *end == LastEnd::Asleep ? TakenEnd::asleep : TakenEnd::other;
      }
    }
    return seen;
  }

  asio::awaitable<std::uint64_t> sleep_or_wake(std::chrono::microseconds length,
                                               std::uint64_t wakes_seen) override {
    const auto until = std::chrono::steady_clock::now() + length;
    // The change count is read before the wake count: a wake-up counts first and notifies
    // after, so one landing between the two reads still ends the wait.
    auto seen = link_->change_count();
    while (handle_->wakes.load() == wakes_seen && !handle_->stopped &&
           std::chrono::steady_clock::now() < until) {
      if (!co_await link_->wait_change(seen, until)) break;
      seen = link_->change_count();
    }
    co_return handle_->wakes.load();
  }

  asio::awaitable<void> wait_change_or_wake() override {
    (void)co_await link_->wait_change(armed_, kr_rt::Signal::TimePoint::max());
  }

  bool roster_knows() override { return link_->roster->find(peer_); }

  asio::awaitable<std::vector<asio::ip::udp::endpoint>> roster_addresses() override {
    // A named function, not a temporary: g++ 12 may destroy a temporary argument of a
    // co_await twice.
    std::function<std::vector<asio::ip::udp::endpoint>()> lookup =
        [roster = link_->roster, peer = peer_] { return roster->dial_addresses(peer); };
    const auto deadline = std::chrono::steady_clock::now() + kAddressLookupLimit;
    auto found = co_await link_->blocking->call(std::move(lookup), deadline);
    if (found) co_return std::move(*found);
    kr_rt::log::debug(kLogTarget,
                      "the addresses of " + peer_.fingerprint() + " took too long to look up");
    co_return std::vector<asio::ip::udp::endpoint>{};
  }

  std::optional<asio::ip::udp::endpoint> mdns_address() override {
    return link_->discovery.mdns_address(peer_);
  }

  route::NetState net() override { return link_->net.get(); }

  asio::awaitable<kr_core::Status<DialError>> dial(
      std::vector<asio::ip::udp::endpoint> addresses) override {
    auto request = link_->dial_request(DialTarget::seat(peer_.bytes()), std::move(addresses));
    request.is_tunnel = [net = link_->net.get()](const asio::ip::address& a) {
      return route::reach_class(net, a) == route::ReachClass::tunnel;
    };
    co_return co_await link_->dial_until_up(std::move(request));
  }

  void diagnose(const asio::ip::udp::endpoint& toward) override {
    const auto net = link_->net.get();
    const auto route = route::route_to(net, toward, std::nullopt);
    kr_rt::log::info(kLogTarget, "this computer sends to " + toward.address().to_string() + " " +
                                     route::describe(route));
    const auto name = link_->table.peer_name(peer_).value_or(peer_.fingerprint());
    if (auto notice = diagnose_vpn(net, name, toward.address(), route, false)) {
      link_->emit_notice(std::move(*notice));
    }
  }

  void not_known_there() override {
    const auto name = link_->table.peer_name(peer_).value_or(peer_.fingerprint());
    link_->emit_notice(not_known_there_notice(name));
  }

  void offer_found() override { link_->discovery.offer_found_again(); }

  void finished() override { link_->dialers.drop(peer_, handle_); }

 private:
  std::shared_ptr<LinkContext> link_;
  kr_core::id::SeatId peer_;
  std::shared_ptr<RedialHandle> handle_;
  std::uint64_t armed_ = 0;
};

}  // namespace

std::shared_ptr<RedialHost> make_redial_host(std::shared_ptr<LinkContext> link,
                                             kr_core::id::SeatId peer,
                                             std::shared_ptr<RedialHandle> handle) {
  return std::make_shared<LinkRedialHost>(std::move(link), peer, std::move(handle));
}

}  // namespace kr_link::net
