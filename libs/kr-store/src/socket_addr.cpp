#include "kr_store/socket_addr.hpp"

#include <cstdio>

namespace kr_store {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A decimal number of at least one digit that is at most `limit`; with `zero_prefix` unset,
// without a leading zero and of at most 3 digits (an IPv4 part).
std::optional<std::uint64_t> decimal(std::string_view s, std::uint64_t limit, bool zero_prefix) {
  if (s.empty()) return std::nullopt;
  if (!zero_prefix && (s.size() > 3 || (s.size() > 1 && s[0] == '0'))) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > limit) return std::nullopt;
  }
  return v;
}

// Dotted decimal: four numbers 0 to 255 without leading zeros.
std::optional<std::array<std::uint8_t, 4>> parse_v4(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  for (int i = 0; i < 4; ++i) {
    std::size_t dot = i < 3 ? s.find('.') : s.size();
    if (dot == std::string_view::npos) return std::nullopt;
    auto n = decimal(s.substr(0, dot), 255, false);
    if (!n) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(*n);
    s = i < 3 ? s.substr(dot + 1) : std::string_view();
  }
  return out;
}

// Colon-separated 16-bit groups; returns how many groups were read into `out`, or -1.
// A tail in dotted form counts as two groups when `allow_v4` is set.
int parse_groups(std::string_view s, std::uint16_t* out, int room, bool allow_v4) {
  if (s.empty()) return 0;
  int n = 0;
  for (;;) {
    std::size_t colon = s.find(':');
    std::string_view part = s.substr(0, colon);
    if (colon == std::string_view::npos && allow_v4 && part.find('.') != std::string_view::npos) {
      if (n + 2 > room) return -1;
      auto v4 = parse_v4(part);
      if (!v4) return -1;
      out[n++] = static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]);
      out[n++] = static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]);
      return n;
    }
    if (part.empty() || part.size() > 4 || n >= room) return -1;
    unsigned v = 0;
    for (char c : part) {
      int h = hex_value(c);
      if (h < 0) return -1;
      v = v * 16 + static_cast<unsigned>(h);
    }
    out[n++] = static_cast<std::uint16_t>(v);
    if (colon == std::string_view::npos) return n;
    s = s.substr(colon + 1);
  }
}

std::optional<std::array<std::uint8_t, 16>> parse_v6(std::string_view s) {
  std::uint16_t head[8], tail[8];
  int nh, nt;
  std::size_t gap = s.find("::");
  if (gap == std::string_view::npos) {
    nh = parse_groups(s, head, 8, true);
    if (nh != 8) return std::nullopt;
    nt = 0;
  } else {
    nh = parse_groups(s.substr(0, gap), head, 7, false);
    if (nh < 0) return std::nullopt;
    nt = parse_groups(s.substr(gap + 2), tail, 7 - nh, true);
    if (nt < 0) return std::nullopt;
  }
  std::uint16_t groups[8] = {};
  for (int i = 0; i < nh; ++i) groups[i] = head[i];
  for (int i = 0; i < nt; ++i) groups[8 - nt + i] = tail[i];
  std::array<std::uint8_t, 16> out{};
  for (int i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xff);
  }
  return out;
}

std::string v4_text(const std::uint8_t* a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

// RFC 5952: lower-case hex without leading zeros; the longest run of two or more zero groups
// (the first of equal runs) as "::"; an IPv4-mapped address with a dotted tail.
std::string v6_text(const std::array<std::uint8_t, 16>& a) {
  std::uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = static_cast<std::uint16_t>(a[2 * i] << 8 | a[2 * i + 1]);
  bool first_five_zero = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0;
  if (first_five_zero && g[5] == 0xffff) return "::ffff:" + v4_text(&a[12]);
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  if (best_len < 2) best = -1;
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", g[i]);
    out += buf;
  }
  return out;
}

}  // namespace

SocketAddr SocketAddr::v4_of(std::array<std::uint8_t, 4> a, std::uint16_t port) {
  SocketAddr s;
  for (int i = 0; i < 4; ++i) s.addr[i] = a[i];
  s.port = port;
  return s;
}

SocketAddr SocketAddr::v6_of(const std::array<std::uint8_t, 16>& a, std::uint16_t port,
                             std::uint32_t scope_id) {
  SocketAddr s;
  s.v6 = true;
  s.addr = a;
  s.port = port;
  s.scope_id = scope_id;
  return s;
}

std::optional<SocketAddr> SocketAddr::parse(std::string_view text) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = decimal(text.substr(colon + 1), 65535, true);
  if (!port) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  if (!host.empty() && host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
    std::uint32_t scope = 0;
    if (std::size_t pct = host.find('%'); pct != std::string_view::npos) {
      auto s = decimal(host.substr(pct + 1), 0xffffffffu, true);
      if (!s) return std::nullopt;
      scope = static_cast<std::uint32_t>(*s);
      host = host.substr(0, pct);
    }
    auto a = parse_v6(host);
    if (!a) return std::nullopt;
    return v6_of(*a, static_cast<std::uint16_t>(*port), scope);
  }
  auto a = parse_v4(host);
  if (!a) return std::nullopt;
  return v4_of(*a, static_cast<std::uint16_t>(*port));
}

std::string SocketAddr::to_text() const {
  std::string port_text = ":" + std::to_string(port);
  if (!v6) return v4_text(addr.data()) + port_text;
  std::string out = "[" + v6_text(addr);
  if (scope_id != 0) out += "%" + std::to_string(scope_id);
  return out + "]" + port_text;
}

}  // namespace kr_store
