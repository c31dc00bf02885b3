#include "kr_link/quic/host_port.hpp"

#include "kr_core/white_space.hpp"

#include <algorithm>
#include <charconv>

namespace kr_link::quic {
namespace {

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool all_of(std::string_view s, std::string_view extra) {
  return std::all_of(s.begin(), s.end(), [&](char c) {
    return ascii_alnum(c) || extra.find(c) != std::string_view::npos;
  });
}

// Digits with an optional leading '+', 1 to 65535.
bool parse_port(std::string_view s, std::uint16_t& port) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size() || v == 0 || v > 65535) return false;
  port = static_cast<std::uint16_t>(v);
  return true;
}

}  // namespace

kr_core::Result<HostPort, NotAnAddress> HostPort::parse(std::string_view text) {
  const auto refuse = [&] { return kr_core::Err{NotAnAddress{std::string(text)}}; };
  const std::string_view trimmed = kr_core::trim_white_space(text);
  const auto colon = trimmed.rfind(':');
  if (colon == std::string_view::npos) return refuse();
  std::uint16_t port = 0;
  if (!parse_port(trimmed.substr(colon + 1), port)) return refuse();
  std::string_view host = trimmed.substr(0, colon);
  if (host.empty()) return refuse();
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    if (host.find(':') == std::string_view::npos || !all_of(host, "%-.:_")) return refuse();
  } else if (!all_of(host, "-._")) {
    return refuse();
  }
  return HostPort{std::string(host), std::string(trimmed), port};
}

}  // namespace kr_link::quic
