#include "render/peers.hpp"

#include <algorithm>
#include <iostream>

#include "ask.hpp"
#include "render/peer_table.hpp"

namespace korvane::render {

std::string peers_text(const std::vector<kr_api::PeerView>& peers) {
  if (peers.empty()) return std::string(kNoPeers) + "\n";
  std::string out = peer_table("", peers);
  if (std::any_of(peers.begin(), peers.end(), [](const auto& p) { return !p.online; })) {
    out +=
        "An offline computer: is korvaned running there, on this network? If it is, `korvane "
        "status` there shows its address; give it here with `korvane peers address <name> "
        "<host:port>`.\n";
  }
  return out;
}

Outcome peers() {
  auto list =
      ask_for<kr_api::Response::Peers>(kr_api::Request::Peers{}, "for the paired computers");
  if (auto* failure = std::get_if<Failure>(&list)) return std::move(*failure);
  std::cout << peers_text(std::get<kr_api::Response::Peers>(list).peers) << std::flush;
  return std::nullopt;
}

}  // namespace korvane::render
