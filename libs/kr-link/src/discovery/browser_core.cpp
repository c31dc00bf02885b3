#include "kr_link/discovery/browser_core.hpp"

#include <algorithm>
#include <utility>

namespace kr_link::discovery {

namespace {

// Refresh queries at 80, 85, 90 and 95 % of a record's lifetime (RFC 6762 section 5.2).
constexpr unsigned kRefreshSteps = 4;
constexpr std::size_t kMaxKnownAnswers = 64;

bool is_address(const ResourceRecord& r) {
  return r.type == rr_type::a || r.type == rr_type::aaaa;
}

asio::ip::address address_of(const ResourceRecord& r) {
  if (r.type == rr_type::a) return std::get<AData>(r.data).address;
  return std::get<AaaaData>(r.data).address;
}

void add_question(std::vector<Question>& qs, const DnsName& name, std::uint16_t type) {
  for (const auto& q : qs) {
    if (q.type == type && q.name == name) return;
  }
  qs.push_back(Question{name, type, kClassIn, false});
}

}  // namespace

void BrowserCore::start(std::uint64_t now_ms) {
  started_ = true;
  next_query_ms_ = now_ms;
  query_interval_ms_ = kFirstQueryIntervalMs;
}

bool BrowserCore::relevant(const ResourceRecord& r) const {
  if (r.rclass != kClassIn) return false;
  if (r.type == rr_type::ptr) return r.name == type_;
  if (r.type == rr_type::srv || r.type == rr_type::txt) {
    return !r.name.is_root() && r.name.parent() == type_;
  }
  if (is_address(r)) {
    return std::any_of(cache_.begin(), cache_.end(), [&](const Cached& c) {
      return c.record.type == rr_type::srv && std::get<SrvData>(c.record.data).target == r.name;
    });
  }
  return false;
}

void BrowserCore::store(std::uint64_t now_ms, const ResourceRecord& r, unsigned ifindex) {
  if (!relevant(r)) return;
  if (r.cache_flush) {
    // A unique record replaces the others of its name and type learnt here over a second ago.
    for (auto& c : cache_) {
      if (c.ifindex == ifindex && c.record.type == r.type && c.record.name == r.name &&
          !(c.record.data == r.data) && c.received_ms + kGoodbyeGraceMs <= now_ms) {
        c.expires_ms = std::min(c.expires_ms, now_ms + kGoodbyeGraceMs);
        c.refreshes = kRefreshSteps;
      }
    }
  }
  for (auto& c : cache_) {
    if (c.ifindex != ifindex || !c.record.same_record(r)) continue;
    if (r.ttl == 0) {
      c.expires_ms = std::min(c.expires_ms, now_ms + kGoodbyeGraceMs);
      c.refreshes = kRefreshSteps;
    } else {
      c.record = r;
      c.received_ms = now_ms;
      c.expires_ms = now_ms + std::uint64_t{r.ttl} * 1000;
      c.refreshes = 0;
    }
    return;
  }
  if (r.ttl == 0 || cache_.size() >= kMaxCachedRecords) return;
  cache_.push_back(Cached{r, ifindex, now_ms, now_ms + std::uint64_t{r.ttl} * 1000, 0});
}

void BrowserCore::on_response(std::uint64_t now_ms, const Message& response, unsigned ifindex) {
  if (!response.is_response() || (response.flags & kOpcodeMask) != 0 ||
      (response.flags & kRcodeMask) != 0) {
    return;
  }
  // Service records first, so that addresses of a host named in the same message are kept.
  for (bool addresses : {false, true}) {
    for (const auto* section : {&response.answers, &response.additionals}) {
      for (const auto& r : *section) {
        if (is_address(r) != addresses) continue;
        store(now_ms, r, ifindex);
        if (r.type == rr_type::ptr && r.name == type_ && r.ttl > 0) {
          // Fresh news of an instance: ask again for whatever it still lacks.
          auto it = resolving_.find(std::get<PtrData>(r.data).target.key());
          if (it != resolving_.end()) it->second = Resolving{0, now_ms};
        }
      }
    }
  }
  update(now_ms);
}

std::optional<ServiceResolved> BrowserCore::resolve(const DnsName& instance) const {
  const Cached* srv = nullptr;
  const Cached* txt = nullptr;
  for (const auto& c : cache_) {
    if (!(c.record.name == instance)) continue;
    if (c.record.type == rr_type::srv && (!srv || c.received_ms >= srv->received_ms)) srv = &c;
    if (c.record.type == rr_type::txt && (!txt || c.received_ms >= txt->received_ms)) txt = &c;
  }
  if (!srv || !txt) return std::nullopt;
  const auto& s = std::get<SrvData>(srv->record.data);
  ServiceResolved out;
  out.fullname = instance.to_text();
  out.port = s.port;
  out.txt = std::get<TxtData>(txt->record.data).strings;
  for (const auto& c : cache_) {
    if (!is_address(c.record) || !(c.record.name == s.target)) continue;
    ScopedAddress a{address_of(c.record), c.ifindex};
    if (std::find(out.addresses.begin(), out.addresses.end(), a) == out.addresses.end()) {
      out.addresses.push_back(a);
    }
  }
  if (out.addresses.empty()) return std::nullopt;
  return out;
}

std::vector<Question> BrowserCore::missing(const DnsName& instance) const {
  std::vector<Question> qs;
  const SrvData* srv = nullptr;
  bool txt = false;
  for (const auto& c : cache_) {
    if (!(c.record.name == instance)) continue;
    if (c.record.type == rr_type::srv) srv = &std::get<SrvData>(c.record.data);
    if (c.record.type == rr_type::txt) txt = true;
  }
  if (!srv) add_question(qs, instance, rr_type::srv);
  if (!txt) add_question(qs, instance, rr_type::txt);
  if (srv) {
    bool any = std::any_of(cache_.begin(), cache_.end(), [&](const Cached& c) {
      return is_address(c.record) && c.record.name == srv->target;
    });
    if (!any) {
      add_question(qs, srv->target, rr_type::a);
      add_question(qs, srv->target, rr_type::aaaa);
    }
  }
  return qs;
}

void BrowserCore::update(std::uint64_t now_ms) {
  std::map<std::string, DnsName> instances;
  for (const auto& c : cache_) {
    if (c.record.type == rr_type::ptr) {
      const auto& target = std::get<PtrData>(c.record.data).target;
      instances.emplace(target.key(), target);
    }
  }
  for (auto it = reported_.begin(); it != reported_.end();) {
    if (instances.count(it->first)) {
      ++it;
      continue;
    }
    events_.push_back(ServiceRemoved{type_.to_text(), it->second.fullname});
    it = reported_.erase(it);
  }
  std::erase_if(resolving_, [&](const auto& kv) { return !instances.count(kv.first); });
  for (const auto& [key, name] : instances) {
    auto res = resolve(name);
    if (!res) {
      resolving_.try_emplace(key, Resolving{0, now_ms});
      continue;
    }
    resolving_.erase(key);
    auto it = reported_.find(key);
    if (it != reported_.end() && it->second == *res) continue;
    events_.push_back(*res);
    reported_[key] = std::move(*res);
  }
}

void BrowserCore::expire(std::uint64_t now_ms) {
  std::erase_if(cache_, [&](const Cached& c) { return c.expires_ms <= now_ms; });
}

std::uint64_t BrowserCore::refresh_due(const Cached& c) const {
  std::uint64_t life = std::uint64_t{c.record.ttl} * 1000;
  return c.received_ms + life * (80 + 5 * c.refreshes) / 100;
}

std::vector<Outgoing> BrowserCore::poll(std::uint64_t now_ms) {
  std::size_t before = cache_.size();
  expire(now_ms);
  if (cache_.size() != before) update(now_ms);

  std::vector<Question> qs;
  std::vector<ResourceRecord> known;
  if (started_ && now_ms >= next_query_ms_) {
    add_question(qs, type_, rr_type::ptr);
    // An instance still unresolved missed the records its announcement carried: it is asked
    // for them again with every query of the series, and its pointer is not offered as a known
    // answer, so the answer brings them once more.
    for (auto& [key, r] : resolving_) r = Resolving{0, now_ms};
    // Known answers: what the cache holds for over half its lifetime.
    for (const auto& c : cache_) {
      if (c.record.type != rr_type::ptr || known.size() >= kMaxKnownAnswers) continue;
      if (resolving_.count(std::get<PtrData>(c.record.data).target.key())) continue;
      std::uint64_t left = c.expires_ms - now_ms;
      if (left * 2 <= std::uint64_t{c.record.ttl} * 1000) continue;
      ResourceRecord k = c.record;
      k.ttl = static_cast<std::uint32_t>(left / 1000);
      if (std::none_of(known.begin(), known.end(), [&](const auto& x) { return x.same_record(k); }))
        known.push_back(std::move(k));
    }
    next_query_ms_ = now_ms + query_interval_ms_;
    query_interval_ms_ = std::min(query_interval_ms_ * 2, kMaxQueryIntervalMs);
  }
  std::map<std::string, DnsName> names;
  for (const auto& c : cache_) {
    if (c.record.type == rr_type::ptr) {
      const auto& t = std::get<PtrData>(c.record.data).target;
      names.emplace(t.key(), t);
    }
  }
  for (auto& [key, r] : resolving_) {
    if (r.tries >= kResolveTries || r.next_ms > now_ms) continue;
    auto it = names.find(key);
    if (it == names.end()) continue;
    for (auto& q : missing(it->second)) add_question(qs, q.name, q.type);
    ++r.tries;
    r.next_ms = now_ms + kResolveIntervalMs;
  }
  for (auto& c : cache_) {
    if (c.refreshes >= kRefreshSteps || refresh_due(c) > now_ms) continue;
    add_question(qs, c.record.name, c.record.type);
    while (c.refreshes < kRefreshSteps && refresh_due(c) <= now_ms) ++c.refreshes;
  }

  std::vector<Outgoing> out;
  for (std::size_t i = 0; i < qs.size(); i += kMaxQuestionsPerMessage) {
    Message m;
    auto end = std::min(qs.size(), i + kMaxQuestionsPerMessage);
    m.questions.assign(qs.begin() + static_cast<std::ptrdiff_t>(i),
                       qs.begin() + static_cast<std::ptrdiff_t>(end));
    if (i == 0) m.answers = std::move(known);
    out.push_back(Outgoing{0, std::nullopt, std::nullopt, std::move(m)});
  }
  return out;
}

std::optional<std::uint64_t> BrowserCore::next_deadline() const {
  std::optional<std::uint64_t> next;
  auto take = [&](std::uint64_t t) {
    if (!next || t < *next) next = t;
  };
  if (started_) take(next_query_ms_);
  for (const auto& [key, r] : resolving_) {
    if (r.tries < kResolveTries) take(r.next_ms);
  }
  for (const auto& c : cache_) {
    take(c.expires_ms);
    if (c.refreshes < kRefreshSteps) take(refresh_due(c));
  }
  return next;
}

std::vector<BrowseEvent> BrowserCore::take_events() {
  std::vector<BrowseEvent> out = std::move(events_);
  events_.clear();
  return out;
}

}  // namespace kr_link::discovery
