// The mDNS message decoder fed arbitrary datagrams. A message it accepts must write back out
// and read again as the same message, and the browser must take it as a response without harm.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "kr_link/discovery/browser_core.hpp"
#include "kr_link/discovery/dns_message.hpp"

using namespace kr_link::discovery;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto msg = decode_message(std::span<const std::uint8_t>(data, size));
  if (!msg) return 0;
  if (auto bytes = encode_message(*msg)) {
    auto again = decode_message(*bytes);
    if (!again) std::abort();
    if (!(again->questions == msg->questions) || again->answers.size() != msg->answers.size())
      std::abort();
  }
  static BrowserCore browser(*DnsName::from_text("_korvane._udp.local."));
  static std::uint64_t now = 0;
  now += 10;
  browser.on_response(now, *msg, 2);
  (void)browser.poll(now);
  (void)browser.take_events();
  if (browser.cached_records() > kMaxCachedRecords) std::abort();
  return 0;
}
