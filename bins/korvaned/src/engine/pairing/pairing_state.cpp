#include "engine/pairing/pairing_state.hpp"

#include "kr_link/pair/check_code.hpp"

namespace korvaned::engine::pairing {

namespace {
constexpr std::size_t kPairCodeDigits = 6;
}

std::string check_text(std::uint32_t check) {
  return kr_link::pair::CheckCode{check}.fmt();
}

std::optional<std::uint32_t> read_pair_code(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == '-') continue;
    if (c < '0' || c > '9' || digits.size() == kPairCodeDigits) return std::nullopt;
    digits.push_back(c);
  }
  if (digits.size() != kPairCodeDigits) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(digits));
}

kr_store::SocketAddr socket_addr_of(const asio::ip::udp::endpoint& endpoint) {
  const auto& ip = endpoint.address();
  if (ip.is_v4()) return kr_store::SocketAddr::v4_of(ip.to_v4().to_bytes(), endpoint.port());
  const auto v6 = ip.to_v6();
  return kr_store::SocketAddr::v6_of(v6.to_bytes(), endpoint.port(), v6.scope_id());
}

}  // namespace korvaned::engine::pairing
