#pragma once
// What discovery keeps for the link: where mDNS last found each computer, the found-computer
// gate's book, and the hooks mDNS adds (this computer's announcement, its withdrawal, the
// found services' gate pass).
//
// Rule: one lock, taken alone and held for one lookup or update of the addresses and the book;
// the hooks are set before the link's tasks start and only read afterwards.

#include <asio/ip/udp.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kr_core/id.hpp"
#include "kr_link/discovery/found_service.hpp"
#include "kr_link/net/found_gate.hpp"

namespace kr_link::net {

class DiscoveryBook {
 public:
  // What mDNS adds to the link, set by link start before anything else runs (with mDNS on).
  struct MdnsHooks {
    // Re-announces this computer.
    std::function<void()> announce;
    // Runs once at shut-down after the connections are closed (the withdrawal).
    std::function<void()> on_shut_down;
  };
  void set_mdns(MdnsHooks hooks) { mdns_ = std::move(hooks); }
  // The found services' gate pass of `offer_found_again`; set by the browser's start.
  void set_found_again(std::function<void()> pass) { found_again_ = std::move(pass); }
  bool mdns_on() const { return static_cast<bool>(mdns_.announce); }
  // Re-announces this computer over mDNS (nothing when mDNS is off).
  void announce() const;
  // The withdrawal at shut-down (nothing when mDNS is off).
  void withdraw() const;

  // Where mDNS last found a computer; the redial task dials it after the roster's addresses.
  std::optional<asio::ip::udp::endpoint> mdns_address(const kr_core::id::SeatId& peer) const;
  void set_mdns_address(const kr_core::id::SeatId& peer, const asio::ip::udp::endpoint& at);
  // The found-computer gate's decision on the book and every connection's remote address.
  bool admit_found(const discovery::FoundService& found,
                   const std::vector<asio::ip::udp::endpoint>& connected,
                   FoundGateBook::Instant now);
  // Leaves a found service whose computer is not paired here alone for a while.
  void hold_unpaired_found(const std::string& fullname, FoundGateBook::Instant now);
  // Lifts the holds of unpaired services, then runs the gate pass (nothing when mDNS is off).
  void offer_found_again();

 private:
  MdnsHooks mdns_;
  std::function<void()> found_again_;

  mutable std::mutex mu_;
  std::map<kr_core::id::SeatId, asio::ip::udp::endpoint> mdns_addr_;
  FoundGateBook found_book_;
};

}  // namespace kr_link::net
