#include "kr_link/discovery/responder_core.hpp"

#include <algorithm>
#include <utility>

namespace kr_link::discovery {

namespace {

const DnsName& services_enumeration_name() {
  static const DnsName name = *DnsName::from_text("_services._dns-sd._udp.local.");
  return name;
}

ResourceRecord make(DnsName name, std::uint16_t type, std::uint32_t ttl, bool unique,
                    RecordData data) {
  ResourceRecord r;
  r.name = std::move(name);
  r.type = type;
  r.ttl = ttl;
  r.cache_flush = unique;
  r.data = std::move(data);
  return r;
}

std::vector<ResourceRecord> service_records(const ServiceRecord& s) {
  return {
      make(s.service_type, rr_type::ptr, kServiceRecordTtl, false, PtrData{s.full_name}),
      make(services_enumeration_name(), rr_type::ptr, kServiceRecordTtl, false,
           PtrData{s.service_type}),
      make(s.full_name, rr_type::srv, kHostRecordTtl, true, SrvData{0, 0, s.port, s.host_name}),
      make(s.full_name, rr_type::txt, kServiceRecordTtl, true, TxtData{s.txt}),
  };
}

bool contains(const std::vector<ResourceRecord>& list, const ResourceRecord& r) {
  return std::any_of(list.begin(), list.end(), [&](const auto& x) { return x.same_record(r); });
}

void push_unique(std::vector<ResourceRecord>& list, const ResourceRecord& r) {
  if (!contains(list, r)) list.push_back(r);
}

bool question_matches(const Question& q, const ResourceRecord& r) {
  return (q.type == r.type || q.type == rr_type::any) &&
         (q.qclass == kClassIn || q.qclass == kClassAny) && q.name == r.name;
}

Message response(std::vector<ResourceRecord> answers, std::vector<ResourceRecord> additionals) {
  Message m;
  m.flags = kFlagResponse | kFlagAuthoritative;
  m.answers = std::move(answers);
  m.additionals = std::move(additionals);
  return m;
}

std::string multicast_key(const ResourceRecord& r, unsigned ifindex, IpFamily family) {
  return record_identity(r) + '/' + std::to_string(ifindex) + '/' +
         (family == IpFamily::v4 ? '4' : '6');
}

}  // namespace

bool ResponderCore::set_service(std::uint64_t now_ms, ServiceRecord service) {
  auto it = std::find_if(services_.begin(), services_.end(),
                         [&](const auto& s) { return s.full_name == service.full_name; });
  if (it != services_.end()) {
    *it = std::move(service);
  } else {
    if (services_.size() >= kMaxServices) return false;
    services_.push_back(std::move(service));
  }
  announce_everywhere(now_ms);
  return true;
}

void ResponderCore::set_interfaces(std::uint64_t now_ms,
                                   std::vector<InterfaceAddresses> interfaces) {
  for (const auto& now_itf : interfaces) {
    const InterfaceAddresses* before = interface(now_itf.index);
    if (before && *before == now_itf) continue;
    if (before && !services_.empty()) {
      // Addresses that left an interface still served are withdrawn there at once.
      std::vector<ResourceRecord> gone;
      for (auto& r : address_records(*before)) {
        bool kept = false;
        for (const auto& a : now_itf.addresses) {
          kept =
              kept ||
              (r.type == rr_type::a && a.is_v4() && std::get<AData>(r.data).address == a.to_v4()) ||
              (r.type == rr_type::aaaa && a.is_v6() &&
               std::get<AaaaData>(r.data).address.to_bytes() == a.to_v6().to_bytes());
        }
        if (!kept) {
          r.ttl = 0;
          gone.push_back(std::move(r));
        }
      }
      if (!gone.empty()) {
        outbox_.push_back(
            Outgoing{now_itf.index, std::nullopt, std::nullopt, response(std::move(gone), {})});
      }
    }
    announcing_[now_itf.index] = Announcing{now_ms, 0};
  }
  for (auto it = announcing_.begin(); it != announcing_.end();) {
    bool still = std::any_of(interfaces.begin(), interfaces.end(),
                             [&](const auto& i) { return i.index == it->first; });
    it = still ? std::next(it) : announcing_.erase(it);
  }
  interfaces_ = std::move(interfaces);
}

const InterfaceAddresses* ResponderCore::interface(unsigned ifindex) const {
  for (const auto& i : interfaces_) {
    if (i.index == ifindex) return &i;
  }
  return nullptr;
}

std::vector<ResourceRecord> ResponderCore::address_records(const InterfaceAddresses& itf) const {
  std::vector<ResourceRecord> out;
  std::vector<DnsName> hosts;
  for (const auto& s : services_) {
    if (std::find(hosts.begin(), hosts.end(), s.host_name) == hosts.end()) {
      hosts.push_back(s.host_name);
    }
  }
  for (const auto& h : hosts) {
    for (const auto& a : itf.addresses) {
      if (a.is_v4()) {
        out.push_back(make(h, rr_type::a, kHostRecordTtl, true, AData{a.to_v4()}));
      } else {
        // The scope belongs to this end; the wire carries the bare address.
        out.push_back(make(h, rr_type::aaaa, kHostRecordTtl, true,
                           AaaaData{asio::ip::address_v6(a.to_v6().to_bytes())}));
      }
    }
  }
  return out;
}

std::vector<ResourceRecord> ResponderCore::records_on(unsigned ifindex) const {
  std::vector<ResourceRecord> out;
  for (const auto& s : services_) {
    for (auto& r : service_records(s)) push_unique(out, r);
  }
  if (const auto* itf = interface(ifindex)) {
    for (auto& r : address_records(*itf)) push_unique(out, r);
  }
  return out;
}

void ResponderCore::add_additionals(const ResourceRecord& answer, unsigned ifindex,
                                    std::vector<ResourceRecord>& out) const {
  const auto* itf = interface(ifindex);
  auto add_host = [&](const DnsName& host) {
    if (!itf) return;
    for (auto& r : address_records(*itf)) {
      if (r.name == host) push_unique(out, r);
    }
  };
  for (const auto& s : services_) {
    if (answer.type == rr_type::ptr && answer.name == s.service_type &&
        std::get<PtrData>(answer.data).target == s.full_name) {
      auto recs = service_records(s);
      push_unique(out, recs[2]);
      push_unique(out, recs[3]);
      add_host(s.host_name);
    } else if (answer.type == rr_type::srv && answer.name == s.full_name) {
      add_host(s.host_name);
    }
  }
}

void ResponderCore::on_query(std::uint64_t now_ms, const Message& query, unsigned ifindex,
                             IpFamily family, const asio::ip::udp::endpoint& from) {
  if (query.is_response() || (query.flags & kOpcodeMask) != 0) return;
  const auto* itf = interface(ifindex);
  if (!itf || !is_on_link(from.address(), itf->prefixes)) return;
  const bool legacy = from.port() != mdns_port_;
  auto published = records_on(ifindex);

  std::vector<ResourceRecord> answers;
  for (const auto& q : query.questions) {
    for (const auto& r : published) {
      if (!question_matches(q, r)) continue;
      // Known-answer suppression: the querier already holds it for at least half its life.
      bool known = std::any_of(query.answers.begin(), query.answers.end(), [&](const auto& k) {
        return k.same_record(r) && k.ttl >= r.ttl / 2;
      });
      if (known) continue;
      if (!legacy && multicast_recently(r, ifindex, family, now_ms)) continue;
      push_unique(answers, r);
    }
  }
  if (answers.empty()) return;

  std::vector<ResourceRecord> additionals;
  for (const auto& a : answers) add_additionals(a, ifindex, additionals);
  std::erase_if(additionals, [&](const auto& r) { return contains(answers, r); });

  if (legacy) {
    if (!legacy_limit_.allow(now_ms, from.address())) return;
    Message m = response(std::move(answers), std::move(additionals));
    m.id = query.id;
    m.questions = query.questions;
    for (auto* section : {&m.answers, &m.additionals}) {
      for (auto& r : *section) {
        r.ttl = std::min(r.ttl, kLegacyUnicastTtl);
        r.cache_flush = false;
      }
    }
    outbox_.push_back(Outgoing{ifindex, family, from, std::move(m)});
    return;
  }
  for (const auto& r : answers) mark_multicast(r, ifindex, family, now_ms);
  outbox_.push_back(Outgoing{ifindex, family, std::nullopt,
                             response(std::move(answers), std::move(additionals))});
}

void ResponderCore::goodbye(std::uint64_t now_ms) {
  (void)now_ms;
  for (const auto& itf : interfaces_) {
    auto recs = records_on(itf.index);
    if (recs.empty()) continue;
    for (auto& r : recs) r.ttl = 0;
    outbox_.push_back(
        Outgoing{itf.index, std::nullopt, std::nullopt, response(std::move(recs), {})});
  }
  services_.clear();
  announcing_.clear();
}

void ResponderCore::announce_everywhere(std::uint64_t now_ms) {
  for (const auto& itf : interfaces_) announcing_[itf.index] = Announcing{now_ms, 0};
}

bool ResponderCore::multicast_recently(const ResourceRecord& r, unsigned ifindex, IpFamily family,
                                       std::uint64_t now_ms) const {
  auto it = last_multicast_.find(multicast_key(r, ifindex, family));
  return it != last_multicast_.end() && now_ms >= it->second &&
         now_ms - it->second < kMinMulticastIntervalMs;
}

void ResponderCore::mark_multicast(const ResourceRecord& r, unsigned ifindex,
                                   std::optional<IpFamily> family, std::uint64_t now_ms) {
  for (IpFamily f : {IpFamily::v4, IpFamily::v6}) {
    if (!family || *family == f) last_multicast_[multicast_key(r, ifindex, f)] = now_ms;
  }
}

std::vector<Outgoing> ResponderCore::poll(std::uint64_t now_ms) {
  std::vector<Outgoing> out = std::move(outbox_);
  outbox_.clear();
  for (auto it = announcing_.begin(); it != announcing_.end();) {
    auto& a = it->second;
    if (services_.empty() || a.start_ms + kAnnounceOffsetsMs[a.next_step] > now_ms) {
      it = services_.empty() ? announcing_.erase(it) : std::next(it);
      continue;
    }
    auto recs = records_on(it->first);
    for (const auto& r : recs) mark_multicast(r, it->first, std::nullopt, now_ms);
    out.push_back(Outgoing{it->first, std::nullopt, std::nullopt, response(std::move(recs), {})});
    ++a.next_step;
    it = a.next_step >= kAnnounceOffsetsMs.size() ? announcing_.erase(it) : std::next(it);
  }
  // Forget multicast marks old enough not to matter any more.
  std::erase_if(last_multicast_, [&](const auto& kv) {
    return now_ms >= kv.second && now_ms - kv.second >= kMinMulticastIntervalMs;
  });
  return out;
}

std::optional<std::uint64_t> ResponderCore::next_deadline() const {
  if (!outbox_.empty()) return 0;
  std::optional<std::uint64_t> next;
  if (services_.empty()) return next;
  for (const auto& [idx, a] : announcing_) {
    std::uint64_t t = a.start_ms + kAnnounceOffsetsMs[a.next_step];
    if (!next || t < *next) next = t;
  }
  return next;
}

}  // namespace kr_link::discovery
