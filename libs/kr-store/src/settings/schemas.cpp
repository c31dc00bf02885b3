#include "settings/schemas.hpp"

namespace kr_store::settings::schema {

std::optional<kr_core::ListenChoice> Listen::read(const toml::node& n, Ctx& c) const {
  auto text = Text{}.read(n, c);
  if (!text) return std::nullopt;
  if (*text == "bluetooth") return kr_core::ListenChoice::bluetooth();
  if (*text == "own") return kr_core::ListenChoice::own();
  auto name = kr_core::id::SeatName::parse(*text);
  if (!name.ok()) {
    c.fail("listen names a computer, \"own\" or \"bluetooth\": " + name.error().message(),
           n.source());
    return std::nullopt;
  }
  return kr_core::ListenChoice::seat(std::move(name).value());
}

std::optional<Out> Listen::write(const kr_core::ListenChoice& v) const {
  return doc::Scalar{toml_out::string_value(v.to_text())};
}

std::optional<kr_core::BtAddr> Headset::read(const toml::node& n, Ctx& c) const {
  auto text = Text{}.read(n, c);
  if (!text) return std::nullopt;
  auto addr = kr_core::BtAddr::parse(*text);
  if (!addr.ok()) {
    c.fail(*text +
               " is not a Bluetooth address: it is six pairs of hex digits, like "
               "AA:BB:CC:DD:EE:FF, as the Bluetooth settings show it",
           n.source());
    return std::nullopt;
  }
  return addr.value();
}

}  // namespace kr_store::settings::schema
