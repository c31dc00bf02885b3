#include "net/discovery_start.hpp"

#include "kr_link/discovery/announcement.hpp"
#include "kr_link/discovery/browse.hpp"
#include "kr_link/net/found_gate.hpp"
#include "kr_link/net/link_context.hpp"
#include "kr_rt/log.hpp"

namespace kr_link::net {

namespace {

using kr_core::id::SeatId;

class LinkGateHost final : public FoundGateHost {
 public:
  explicit LinkGateHost(std::shared_ptr<LinkContext> link) : link_(std::move(link)) {}
  FoundGateBook::Instant now() override { return std::chrono::steady_clock::now(); }
  bool shutting_down() const override { return link_->shutting_down(); }
  std::vector<SeatId> paired_ids() override { return link_->roster->ids(); }
  std::optional<std::vector<SeatId>> admit(const discovery::FoundService& found,
                                           FoundGateBook::Instant at) override {
    return link_->admit_found(found, at);
  }
  void dial_found(discovery::FoundService found, std::vector<SeatId> connected) override {
    link_->spawn("dialing a found computer",
                 net::dial_found(link_, std::move(found), std::move(connected)));
  }

 private:
  std::shared_ptr<LinkContext> link_;
};

}  // namespace

asio::awaitable<void> dial_found(std::shared_ptr<LinkContext> link, discovery::FoundService found,
                                 std::vector<SeatId> connected) {
  std::vector<PublicKey> refused;
  for (const auto& k : connected) refused.push_back(k.bytes());
  auto request = link->dial_request(DialTarget::unconnected(std::move(refused)), found.addrs);
  auto result = co_await link->dial_until_up(std::move(request), true);
  if (result.ok()) co_return;
  const DialError& e = result.error();
  if (e.kind == DialError::Kind::WrongComputer &&
      (!e.presented || !link->roster->find(SeatId(*e.presented)))) {
    link->discovery.hold_unpaired_found(found.fullname, std::chrono::steady_clock::now());
    co_return;
  }
  kr_rt::log::debug("kr_link::quic", "a korvane found by mDNS was not dialed: " + e.message());
}

kr_core::Status<std::string> start_discovery(const std::shared_ptr<LinkContext>& link,
                                             const std::shared_ptr<discovery::Responder>& responder,
                                             std::string own_fullname,
                                             std::shared_ptr<discovery::FoundServices> found) {
  auto browse = responder->browse(discovery::kServiceType);
  if (!browse) return kr_core::Err{std::move(browse).error()};
  auto reports = responder->subscribe();
  if (!reports) return kr_core::Err{std::move(reports).error()};
  auto gate = kr_rt::make_unbounded_queue<discovery::FoundService>();
  // A computer found before it was paired here is offered to the gate again once a redial task
  // of a paired computer finds no address to dial.
  // Both held weakly: the found map's owner holds the link.
  std::weak_ptr<LinkContext> weak = link;
  std::weak_ptr<discovery::FoundServices> weak_found = found;
  link->discovery.set_found_again([weak, weak_found] {
    auto l = weak.lock();
    auto services = weak_found.lock();
    if (!l || !services || l->roster->ids().empty()) return;
    for (auto& service : services->all()) {
      auto keys = l->admit_found(service, std::chrono::steady_clock::now());
      if (!keys) continue;
      l->spawn("dialing a found computer", dial_found(l, std::move(service), std::move(*keys)));
    }
  });
  link->spawn("mDNS browse",
              discovery::browse_task(std::move(own_fullname), std::move(browse).value(), found,
                                     std::move(gate.first)));
  link->spawn("found-computer gate",
              found_gate(std::make_shared<LinkGateHost>(link), std::move(gate.second)));
  link->spawn("mDNS reports", discovery::responder_events(std::move(reports).value()));
  return kr_core::kOk;
}

}  // namespace kr_link::net
