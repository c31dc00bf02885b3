// bench-deps: kr-link
// The mDNS browser taking spoofed responses (each a new instance's four records) into an empty
// cache and into a full one: the work per response must not grow with the cache.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kr_link/discovery/browser_core.hpp"
#include "kr_link/discovery/dns_message.hpp"

namespace {

using namespace kr_link::discovery;

DnsName name(const std::string& text) {
  return *DnsName::from_text(text);
}

ResourceRecord rec(const std::string& n, std::uint16_t type, std::uint32_t ttl, RecordData d) {
  ResourceRecord r;
  r.name = name(n);
  r.type = type;
  r.ttl = ttl;
  r.cache_flush = type != rr_type::ptr;
  r.data = std::move(d);
  return r;
}

Message stranger(std::uint32_t i) {
  std::string inst = "s" + std::to_string(i) + "._korvane._udp.local.";
  std::string host = "s" + std::to_string(i) + ".local.";
  Message m;
  m.flags = kFlagResponse | kFlagAuthoritative;
  m.answers = {
      rec("_korvane._udp.local.", rr_type::ptr, 4500, PtrData{name(inst)}),
      rec(inst, rr_type::srv, 120, SrvData{0, 0, 9, name(host)}),
      rec(inst, rr_type::txt, 4500, TxtData{{"v=1"}}),
      rec(host, rr_type::a, 120, AData{asio::ip::make_address_v4(0x0ad30000u | (i & 0xff))})};
  return m;
}

// state.range(0): 1 to start with a full cache, 0 to start with an empty one that is cleared
// again before it fills.
void BM_BrowserResponses(benchmark::State& state) {
  const bool full = state.range(0) == 1;
  std::vector<Message> pool;
  for (std::uint32_t i = 0; i < 4096; ++i) pool.push_back(stranger(i));
  auto b = std::make_unique<BrowserCore>(name("_korvane._udp.local."));
  std::uint64_t now = 0;
  std::size_t next = 0;
  if (full) {
    while (b->cached_records() < kMaxCachedRecords)
      b->on_response(++now, pool[next++ % pool.size()], 2);
  }
  std::size_t taken = 0;
  for (auto _ : state) {
    if (!full && b->cached_records() + 4 > kMaxCachedRecords) {
      state.PauseTiming();
      b = std::make_unique<BrowserCore>(name("_korvane._udp.local."));
      state.ResumeTiming();
    }
    b->on_response(++now, pool[next++ % pool.size()], 2);
    benchmark::DoNotOptimize(b->poll(now));
    taken += b->take_events().size();
  }
  benchmark::DoNotOptimize(taken);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_BrowserResponses)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
