#include "seat.hpp"

#include <cstdint>

#include "render/clean.hpp"

namespace korvane {

Failure err_bad_seat_name(const kr_core::id::SeatNameError& refusal) {
  return Error{refusal.message() + ". `korvane peers` lists the names", {}};
}

std::variant<std::string, Failure> resolve_seat(std::string_view typed) {
  auto name = kr_core::id::SeatName::parse(typed);
  if (!name.ok()) return err_bad_seat_name(name.error());
  return name.value().str();
}

namespace {

// Whether the host part of an address can be one: no white space, control character or "/",
// and a colon or bracket only inside a bracketed host.
bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  if (!bracketed && host.find_first_of(":[]") != host.npos) return false;
  // One space stands for each refused character once cleaned, so cleaning shows them.
  const std::string cleaned = render::clean(host);
  if (cleaned.find(' ') != cleaned.npos || host.find('/') != host.npos) return false;
  for (const std::string_view space :
       {"\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83",
        "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88",
        "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"}) {
    if (host.find(space) != host.npos) return false;
  }
  return true;
}

bool valid_port(std::string_view port) {
  if (!port.empty() && port.front() == '+') port.remove_prefix(1);
  if (port.empty() || port.find_first_not_of("0123456789") != port.npos) return false;
  std::uint32_t value = 0;
  for (const char c : port) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  return value >= 1;
}

}  // namespace

std::variant<std::string, Failure> parse_address(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon != text.npos && valid_host(text.substr(0, colon)) &&
      valid_port(text.substr(colon + 1))) {
    return std::string(text);
  }
  return Error{render::quoted(text) +
                   " is not an address: give it as host:port, as `korvane status` shows it on "
                   "that computer, for example 192.168.1.20:47400",
               {}};
}

}  // namespace korvane
