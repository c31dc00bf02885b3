#include "kr_link/discovery/announcement.hpp"

#include <array>

#include "kr_link/discovery/responder.hpp"
#include "kr_link/discovery/txt.hpp"
#include "kr_sys/random.hpp"

namespace kr_link::discovery {

namespace {

std::string hex16(std::uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[v & 0xf];
    v >>= 4;
  }
  return out;
}

}  // namespace

std::string instance_name(std::uint64_t value) {
  return std::string(kInstancePrefix) + hex16(value);
}

Announcement make_announcement(std::uint64_t value, std::shared_ptr<Responder> responder,
                               std::uint16_t port) {
  Announcement a;
  a.instance_name = instance_name(value);
  a.full_name = a.instance_name + "." + std::string(kServiceType);
  a.host_name = a.instance_name + ".local.";
  a.responder = std::move(responder);
  a.port = port;
  return a;
}

kr_core::Result<ServiceRecord, std::string> service_record(
    const Announcement& a, std::optional<std::string_view> window_name, std::uint64_t w_value) {
  auto refused = [](std::string why) { return kr_core::Err{"mDNS record refused: " + why}; };
  std::vector<std::pair<std::string_view, std::string>> props = {{"v", "1"}};
  if (window_name) {
    props.emplace_back("pair", "1");
    props.emplace_back("n", std::string(*window_name));
    props.emplace_back("w", hex16(w_value));
  }
  ServiceRecord r;
  for (const auto& [key, value] : props) {
    auto s = txt_string(key, value);
    if (!s) return refused(s.error());
    r.txt.push_back(std::move(s).value());
  }
  auto type = DnsName::from_text(kServiceType);
  auto full = type ? type->child(a.instance_name) : std::nullopt;
  if (!full) return refused("the instance name " + a.instance_name + " is not a DNS label");
  auto host = DnsName::from_text(a.host_name);
  if (!host) return refused("the host name " + a.host_name + " is not a DNS name");
  r.full_name = std::move(*full);
  r.service_type = std::move(*type);
  r.host_name = std::move(*host);
  r.port = a.port;
  return r;
}

kr_core::Status<std::string> announce(const Announcement& a,
                                      std::optional<std::string_view> window_name) {
  auto record = service_record(a, window_name, window_name ? random_u64() : 0);
  if (!record) return kr_core::Err{std::move(record).error()};
  if (!a.responder) return kr_core::Err{std::string("mDNS announcement failed: no responder runs")};
  auto done = a.responder->register_service(std::move(record).value());
  if (!done) return kr_core::Err{"mDNS announcement failed: " + done.error()};
  return kr_core::kOk;
}

std::uint64_t random_u64() {
  std::array<std::uint8_t, 8> b;
  kr_sys::fill_random(b);
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[static_cast<std::size_t>(i)];
  return v;
}

}  // namespace kr_link::discovery
