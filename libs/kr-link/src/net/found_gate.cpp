#include "kr_link/net/found_gate.hpp"

#include <algorithm>

#include "kr_link/ip_range.hpp"
#include "kr_link/quic/address.hpp"

namespace kr_link::net {

bool admit_found(FoundGateBook& book, const discovery::FoundService& found,
                 const std::vector<asio::ip::udp::endpoint>& connected,
                 FoundGateBook::Instant now) {
  // Ports are not compared: a computer found at the address of a connection is that one.
  for (const auto& remote : connected) {
    for (const auto& a : found.addrs) {
      if (unmapped(a.address()) == remote.address()) return false;
    }
  }
  if (auto held = book.holds.find(found.fullname); held != book.holds.end() && held->second > now)
    return false;
  if (!book.window_start ||
      (now >= *book.window_start && now - *book.window_start >= kFoundWindow)) {
    book.window_start = now;
    book.window_count = 0;
  } else if (book.window_count >= kFoundDialsPerWindow) {
    return false;
  }
  ++book.window_count;
  std::erase_if(book.holds, [&](const auto& h) { return h.second <= now; });
  std::erase_if(book.unpaired, [&](const auto& n) { return !book.holds.count(n); });
  book.holds[found.fullname] = now + kFoundHold;
  return true;
}

void hold_unpaired(FoundGateBook& book, const std::string& fullname, FoundGateBook::Instant now) {
  book.holds[fullname] = now + kFoundUnpairedHold;
  book.unpaired.insert(fullname);
}

void release_unpaired(FoundGateBook& book) {
  for (const auto& name : book.unpaired) book.holds.erase(name);
  book.unpaired.clear();
}

asio::awaitable<void> found_gate(std::shared_ptr<FoundGateHost> link,
                                 kr_rt::Receiver<discovery::FoundService> found) {
  while (auto next = co_await found.async_recv()) {
    if (link->shutting_down()) co_return;
    if (link->paired_ids().empty()) continue;
    auto keys = link->admit(*next, link->now());
    if (!keys) continue;
    link->dial_found(std::move(*next), std::move(*keys));
  }
}

}  // namespace kr_link::net
