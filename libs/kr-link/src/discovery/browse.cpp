#include "kr_link/discovery/browse.hpp"

#include <algorithm>

#include "kr_core/msg/text.hpp"
#include "kr_link/discovery/dns_name.hpp"
#include "kr_link/discovery/txt.hpp"
#include "kr_link/ip_range.hpp"
#include "kr_link/quic/address.hpp"
#include "kr_rt/log.hpp"

namespace kr_link::discovery {

namespace {

constexpr std::string_view kLogTarget = "kr_link::discovery";

bool is_link_local_v6(const asio::ip::address& ip) {
  static const IpRange link_local = ip_range("fe80::/10");
  return in_range(ip, link_local);
}

// IPv4 first, then IPv6 outside fe80::/10, then link-local IPv6.
int address_rank(const asio::ip::udp::endpoint& e) {
  const auto ip = quic::unmapped(e.address());
  if (ip.is_v4()) return 0;
  return is_link_local_v6(ip) ? 2 : 1;
}

std::string trimmed(const std::string& s) {
  constexpr const char* kSpace = " \t\n\v\f\r";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

}  // namespace

Resolution judge_resolved(const std::string& own_fullname, const ServiceResolved& r) {
  if (equal_ignoring_ascii_case(r.fullname, own_fullname)) return IgnoreInstance{};

  std::vector<asio::ip::udp::endpoint> addrs;
  for (const auto& a : r.addresses) {
    auto ip = a.address;
    if (ip.is_v6()) {
      auto v6 = ip.to_v6();
      v6.scope_id(is_link_local_v6(ip) ? a.ifindex : 0);
      ip = v6;
    }
    addrs.emplace_back(ip, r.port);
  }

  const auto txt = parse_txt(r.txt);
  if (txt_value(txt, "v") != "1") return ForgetInstance{r.fullname};

  std::erase_if(addrs, [](const auto& e) { return !is_local_address(e); });
  const bool only_link_local = std::all_of(addrs.begin(), addrs.end(), [](const auto& e) {
    return e.address().is_v6() && is_link_local_v6(e.address());
  });
  if (!only_link_local) {
    std::erase_if(
        addrs, [](const auto& e) { return e.address().is_v6() && is_link_local_v6(e.address()); });
  }
  std::stable_sort(addrs.begin(), addrs.end(),
                   [](const auto& a, const auto& b) { return address_rank(a) < address_rank(b); });
  std::vector<asio::ip::udp::endpoint> unique;
  for (const auto& e : addrs) {
    if (std::find(unique.begin(), unique.end(), e) == unique.end()) unique.push_back(e);
  }
  if (unique.size() > kMaxFoundAddresses) unique.resize(kMaxFoundAddresses);
  if (unique.empty()) return ForgetInstance{r.fullname};

  FoundService found;
  found.fullname = r.fullname;
  found.addrs = std::move(unique);
  found.pairing = txt_value(txt, "pair") == "1";
  if (found.pairing) {
    if (auto n = txt_value(txt, "n")) {
      auto checked = kr_core::msg::check_text(*n, "mdns.n");
      if (checked) {
        auto name = trimmed(*checked);
        if (!name.empty()) found.name = std::move(name);
      }
    }
  }
  return found;
}

void take_browse_event(const std::string& own_fullname, const BrowseEvent& event,
                       FoundServices& found, kr_rt::Sender<FoundService>& gate) {
  if (const auto* removed = std::get_if<ServiceRemoved>(&event)) {
    found.remove(removed->fullname);
    return;
  }
  const auto outcome = judge_resolved(own_fullname, std::get<ServiceResolved>(event));
  if (const auto* forget = std::get_if<ForgetInstance>(&outcome)) {
    found.remove(forget->fullname);
  } else if (const auto* service = std::get_if<FoundService>(&outcome)) {
    found.insert(*service);
    (void)gate.try_send(*service);
  }
}

asio::awaitable<void> browse_task(std::string own_fullname, kr_rt::Receiver<BrowseEvent> events,
                                  std::shared_ptr<FoundServices> found,
                                  kr_rt::Sender<FoundService> gate) {
  while (auto event = co_await events.async_recv()) {
    take_browse_event(own_fullname, *event, *found, gate);
  }
}

void log_responder_event(const ResponderEvent& event) {
  if (event.kind == ResponderEvent::Kind::error) {
    kr_rt::log::warn(kLogTarget, "mDNS failed (" + event.detail +
                                     "): other computers may not find this one by itself; a "
                                     "typed address still works");
  } else {
    kr_rt::log::debug(kLogTarget, "mDNS: " + describe(event));
  }
}

asio::awaitable<void> responder_events(kr_rt::Receiver<ResponderEvent> events) {
  while (auto event = co_await events.async_recv()) log_responder_event(*event);
}

}  // namespace kr_link::discovery
