#include "kr_link/discovery/browser_core.hpp"

#include <algorithm>
#include <type_traits>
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

// A record's key: its name, type and interface, then its data. Records of one name and type
// sit side by side, so a prefix finds them all.
std::string name_type_prefix(const DnsName& name, std::uint16_t type) {
  std::string k = name.key();
  k.push_back('\0');
  k.push_back(static_cast<char>(type >> 8));
  k.push_back(static_cast<char>(type & 0xff));
  return k;
}

std::string record_key(const ResourceRecord& r, unsigned ifindex) {
  std::string k = name_type_prefix(r.name, r.type);
  for (int shift = 24; shift >= 0; shift -= 8) k.push_back(static_cast<char>(ifindex >> shift));
  auto put16 = [&](std::uint16_t v) {
    k.push_back(static_cast<char>(v >> 8));
    k.push_back(static_cast<char>(v & 0xff));
  };
  std::visit(
      [&](const auto& d) {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, AData> || std::is_same_v<T, AaaaData>) {
          auto b = d.address.to_bytes();
          k.append(b.begin(), b.end());
        } else if constexpr (std::is_same_v<T, PtrData>) {
          k += d.target.key();
        } else if constexpr (std::is_same_v<T, SrvData>) {
          put16(d.priority);
          put16(d.weight);
          put16(d.port);
          k += d.target.key();
        } else if constexpr (std::is_same_v<T, TxtData>) {
          for (const auto& t : d.strings) {
            k.push_back(static_cast<char>(t.size()));
            k += t;
          }
        } else {
          k.append(d.bytes.begin(), d.bytes.end());
        }
      },
      r.data);
  return k;
}

}  // namespace

void BrowserCore::start(std::uint64_t now_ms) {
  started_ = true;
  next_query_ms_ = now_ms;
  query_interval_ms_ = kFirstQueryIntervalMs;
}

template <class F>
void BrowserCore::each_of(const DnsName& name, std::uint16_t type, F&& f) const {
  auto prefix = name_type_prefix(name, type);
  for (auto it = cache_.lower_bound(prefix);
       it != cache_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    f(it->second);
  }
}

bool BrowserCore::relevant(const ResourceRecord& r) const {
  if (r.rclass != kClassIn) return false;
  if (r.type == rr_type::ptr) return r.name == type_;
  if (r.type == rr_type::srv || r.type == rr_type::txt) {
    return !r.name.is_root() && r.name.parent() == type_;
  }
  if (is_address(r)) return hosts_.count(r.name.key()) > 0;
  return false;
}

void BrowserCore::index(const std::string& key, const Cached& c) {
  by_expiry_.emplace(c.expires_ms, &key);
  if (c.refreshes < kRefreshSteps) by_refresh_.emplace(refresh_due(c), &key);
}

void BrowserCore::unindex(const std::string& key, const Cached& c) {
  by_expiry_.erase({c.expires_ms, &key});
  if (c.refreshes < kRefreshSteps) by_refresh_.erase({refresh_due(c), &key});
}

void BrowserCore::affected(const ResourceRecord& r, Keys& touched) const {
  if (r.type == rr_type::ptr) {
    touched.insert(std::get<PtrData>(r.data).target.key());
  } else if (r.type == rr_type::srv || r.type == rr_type::txt) {
    touched.insert(r.name.key());
  } else if (is_address(r)) {
    auto h = hosts_.find(r.name.key());
    if (h == hosts_.end()) return;
    for (const auto& [instance, n] : h->second) touched.insert(instance);
  }
}

void BrowserCore::insert(const std::string& key, Cached c, Keys& touched) {
  affected(c.record, touched);
  if (c.record.type == rr_type::ptr) {
    const auto& target = std::get<PtrData>(c.record.data).target;
    auto& slot = instances_.try_emplace(target.key(), target, 0).first->second;
    ++slot.second;
  } else if (c.record.type == rr_type::srv) {
    ++hosts_[std::get<SrvData>(c.record.data).target.key()][c.record.name.key()];
  }
  c.age = next_age_++;
  auto it = cache_.emplace(key, std::move(c)).first;
  by_age_.emplace(it->second.age, &it->first);
  index(it->first, it->second);
}

void BrowserCore::erase(std::map<std::string, Cached>::iterator it, Keys& touched) {
  const auto& c = it->second;
  affected(c.record, touched);
  if (c.record.type == rr_type::ptr) {
    auto i = instances_.find(std::get<PtrData>(c.record.data).target.key());
    if (i != instances_.end() && --i->second.second == 0) instances_.erase(i);
  } else if (c.record.type == rr_type::srv) {
    auto h = hosts_.find(std::get<SrvData>(c.record.data).target.key());
    if (h != hosts_.end()) {
      auto i = h->second.find(c.record.name.key());
      if (i != h->second.end() && --i->second == 0) h->second.erase(i);
      if (h->second.empty()) hosts_.erase(h);
    }
  }
  by_age_.erase({c.age, &it->first});
  unindex(it->first, c);
  cache_.erase(it);
}

void BrowserCore::set_times(std::map<std::string, Cached>::iterator it, std::uint64_t expires_ms,
                            unsigned refreshes) {
  unindex(it->first, it->second);
  it->second.expires_ms = expires_ms;
  it->second.refreshes = refreshes;
  index(it->first, it->second);
}

void BrowserCore::store(std::uint64_t now_ms, const ResourceRecord& r, unsigned ifindex,
                        Keys& touched) {
  if (!relevant(r)) return;
  if (r.cache_flush) {
    // A unique record replaces the others of its name and type learnt here over a second ago.
    auto prefix = name_type_prefix(r.name, r.type);
    for (auto it = cache_.lower_bound(prefix);
         it != cache_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
      auto& c = it->second;
      if (c.ifindex == ifindex && !(c.record.data == r.data) &&
          c.received_ms + kGoodbyeGraceMs <= now_ms) {
        set_times(it, std::min(c.expires_ms, now_ms + kGoodbyeGraceMs), kRefreshSteps);
      }
    }
  }
  auto key = record_key(r, ifindex);
  if (auto it = cache_.find(key); it != cache_.end()) {
    if (r.ttl == 0) {
      set_times(it, std::min(it->second.expires_ms, now_ms + kGoodbyeGraceMs), kRefreshSteps);
      return;
    }
    // Seen again: what depends on it is looked at again (names may differ in letter case).
    affected(r, touched);
    unindex(it->first, it->second);
    by_age_.erase({it->second.age, &it->first});
    it->second.record = r;
    it->second.received_ms = now_ms;
    it->second.expires_ms = now_ms + std::uint64_t{r.ttl} * 1000;
    it->second.refreshes = 0;
    it->second.age = next_age_++;
    by_age_.emplace(it->second.age, &it->first);
    index(it->first, it->second);
    return;
  }
  if (r.ttl == 0) return;
  while (cache_.size() >= kMaxCachedRecords && !by_age_.empty()) {
    erase(cache_.find(*by_age_.begin()->second), touched);
  }
  insert(key, Cached{r, ifindex, now_ms, now_ms + std::uint64_t{r.ttl} * 1000, 0, 0}, touched);
}

void BrowserCore::on_response(std::uint64_t now_ms, const Message& response, unsigned ifindex) {
  if (!response.is_response() || (response.flags & kOpcodeMask) != 0 ||
      (response.flags & kRcodeMask) != 0) {
    return;
  }
  Keys touched;
  // Service records first, so that addresses of a host named in the same message are kept.
  for (bool addresses : {false, true}) {
    for (const auto* section : {&response.answers, &response.additionals}) {
      for (const auto& r : *section) {
        if (is_address(r) != addresses) continue;
        store(now_ms, r, ifindex, touched);
        if (r.type == rr_type::ptr && r.name == type_ && r.ttl > 0) {
          // Fresh news of an instance: ask again for whatever it still lacks.
          auto it = resolving_.find(std::get<PtrData>(r.data).target.key());
          if (it != resolving_.end()) it->second = Resolving{0, now_ms};
        }
      }
    }
  }
  update(now_ms, touched);
}

std::optional<ServiceResolved> BrowserCore::resolve(const DnsName& instance) const {
  const Cached* srv = nullptr;
  const Cached* txt = nullptr;
  each_of(instance, rr_type::srv, [&](const Cached& c) {
    if (!srv || c.received_ms >= srv->received_ms) srv = &c;
  });
  each_of(instance, rr_type::txt, [&](const Cached& c) {
    if (!txt || c.received_ms >= txt->received_ms) txt = &c;
  });
  if (!srv || !txt) return std::nullopt;
  const auto& s = std::get<SrvData>(srv->record.data);
  ServiceResolved out;
  out.fullname = instance.to_text();
  out.port = s.port;
  out.txt = std::get<TxtData>(txt->record.data).strings;
  for (auto type : {rr_type::a, rr_type::aaaa}) {
    each_of(s.target, type, [&](const Cached& c) {
      if (out.addresses.size() >= kMaxResolvedAddresses) return;
      ScopedAddress a{address_of(c.record), c.ifindex};
      if (std::find(out.addresses.begin(), out.addresses.end(), a) == out.addresses.end()) {
        out.addresses.push_back(a);
      }
    });
  }
  if (out.addresses.empty()) return std::nullopt;
  return out;
}

std::vector<Question> BrowserCore::missing(const DnsName& instance) const {
  std::vector<Question> qs;
  const SrvData* srv = nullptr;
  bool txt = false;
  each_of(instance, rr_type::srv,
          [&](const Cached& c) { srv = &std::get<SrvData>(c.record.data); });
  each_of(instance, rr_type::txt, [&](const Cached&) { txt = true; });
  if (!srv) add_question(qs, instance, rr_type::srv);
  if (!txt) add_question(qs, instance, rr_type::txt);
  if (srv) {
    bool any = false;
    for (auto type : {rr_type::a, rr_type::aaaa}) {
      each_of(srv->target, type, [&](const Cached&) { any = true; });
    }
    if (!any) {
      add_question(qs, srv->target, rr_type::a);
      add_question(qs, srv->target, rr_type::aaaa);
    }
  }
  return qs;
}

void BrowserCore::update(std::uint64_t now_ms, const Keys& touched) {
  for (const auto& key : touched) {
    auto inst = instances_.find(key);
    if (inst == instances_.end()) {
      resolving_.erase(key);
      auto it = reported_.find(key);
      if (it != reported_.end()) {
        events_.push_back(ServiceRemoved{type_.to_text(), it->second.fullname});
        reported_.erase(it);
      }
      continue;
    }
    auto res = resolve(inst->second.first);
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
  Keys touched;
  while (!by_expiry_.empty() && by_expiry_.begin()->first <= now_ms) {
    erase(cache_.find(*by_expiry_.begin()->second), touched);
  }
  if (!touched.empty()) update(now_ms, touched);
}

std::uint64_t BrowserCore::refresh_due(const Cached& c) const {
  std::uint64_t life = std::uint64_t{c.record.ttl} * 1000;
  return c.received_ms + life * (80 + 5 * c.refreshes) / 100;
}

std::vector<Outgoing> BrowserCore::poll(std::uint64_t now_ms) {
  expire(now_ms);

  std::vector<Question> qs;
  std::vector<ResourceRecord> known;
  if (started_ && now_ms >= next_query_ms_) {
    add_question(qs, type_, rr_type::ptr);
    // An instance still unresolved missed the records its announcement carried: it is asked
    // for them again with every query of the series, and its pointer is not offered as a known
    // answer, so the answer brings them once more.
    for (auto& [key, r] : resolving_) r = Resolving{0, now_ms};
    // Known answers: what the cache holds for over half its lifetime.
    each_of(type_, rr_type::ptr, [&](const Cached& c) {
      if (known.size() >= kMaxKnownAnswers) return;
      if (resolving_.count(std::get<PtrData>(c.record.data).target.key())) return;
      std::uint64_t left = c.expires_ms - now_ms;
      if (left * 2 <= std::uint64_t{c.record.ttl} * 1000) return;
      ResourceRecord k = c.record;
      k.ttl = static_cast<std::uint32_t>(left / 1000);
      if (std::none_of(known.begin(), known.end(), [&](const auto& x) { return x.same_record(k); }))
        known.push_back(std::move(k));
    });
    next_query_ms_ = now_ms + query_interval_ms_;
    query_interval_ms_ = std::min(query_interval_ms_ * 2, kMaxQueryIntervalMs);
  }
  for (auto& [key, r] : resolving_) {
    if (r.tries >= kResolveTries || r.next_ms > now_ms) continue;
    auto it = instances_.find(key);
    if (it == instances_.end()) continue;
    for (auto& q : missing(it->second.first)) add_question(qs, q.name, q.type);
    ++r.tries;
    r.next_ms = now_ms + kResolveIntervalMs;
  }
  while (!by_refresh_.empty() && by_refresh_.begin()->first <= now_ms) {
    auto it = cache_.find(*by_refresh_.begin()->second);
    add_question(qs, it->second.record.name, it->second.record.type);
    Cached next = it->second;
    while (next.refreshes < kRefreshSteps && refresh_due(next) <= now_ms) ++next.refreshes;
    set_times(it, next.expires_ms, next.refreshes);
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
  if (!by_expiry_.empty()) take(by_expiry_.begin()->first);
  if (!by_refresh_.empty()) take(by_refresh_.begin()->first);
  return next;
}

std::vector<BrowseEvent> BrowserCore::take_events() {
  std::vector<BrowseEvent> out = std::move(events_);
  events_.clear();
  return out;
}

}  // namespace kr_link::discovery
