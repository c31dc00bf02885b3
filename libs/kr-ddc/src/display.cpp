#include "kr_ddc/display.hpp"

#include <fmt/format.h>

#include <string_view>

namespace kr_ddc {

std::string Display::label(const std::optional<std::string>& maker,
                           const std::optional<std::string>& model_name) {
  if (maker && model_name) return fmt::format("{} ({})", *model_name, *maker);
  if (maker) return fmt::format("unnamed {} display", *maker);
  if (model_name) return *model_name;
  return "unidentified display";
}

std::string Display::listing_label() const {
  if (!maker && !model_name && !name.empty()) {
    return fmt::format("{} (name from backend, no EDID)", name);
  }
  return label(maker, model_name);
}

IdentitySource Display::identity_source() const {
  return maker && product_code ? IdentitySource::BackendSupplied : IdentitySource::Unavailable;
}

std::string identity_source_text(IdentitySource source) {
  switch (source) {
    case IdentitySource::BackendSupplied:
      return "backend supplied identity";
    case IdentitySource::Unavailable:
      break;
  }
  return "unavailable (this backend exposes no further identity)";
}

std::string_view backend_name(Backend backend) {
  switch (backend) {
    case Backend::Winapi:
      return "winapi";
    case Backend::Nvapi:
      return "nvapi";
    case Backend::I2cDev:
      break;
  }
  return "i2c-dev";
}

std::optional<std::string> Display::serial_part() const {
  if (serial_text) return *serial_text;
  if (serial_number) return std::to_string(*serial_number);
  return std::nullopt;
}

std::optional<IdentityKey> Display::identity_key(
    const std::optional<std::string>& capabilities) const {
  using config::KeySource;
  const auto serial = serial_part();
  if (maker && product_code) {
    return IdentityKey{
        fmt::format("{}:{:04x}:{}", *maker, *product_code, serial.value_or("noserial")),
        KeySource::Edid};
  }
  if (serial) return IdentityKey{"serial:" + *serial, KeySource::Serial};
  if (capabilities && !capabilities->empty()) {
    return IdentityKey{"caps:" + capabilities_fingerprint(*capabilities),
                       KeySource::CapabilitiesFingerprint};
  }
  return std::nullopt;
}

std::string capabilities_fingerprint(std::string_view capabilities) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char b : capabilities) {
    hash ^= b;
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("{:016x}", hash);
}

std::optional<std::string_view> standard_input_name(std::uint8_t value) {
  // The MCCS names of the input-source values 1 to 18; 27 is the one named value beyond them.
  static constexpr std::string_view kNames[] = {
      "VGA-1",       "VGA-2",       "DVI-1",         "DVI-2",         "Composite-1", "Composite-2",
      "S-Video-1",   "S-Video-2",   "Tuner-1",       "Tuner-2",       "Tuner-3",     "Component-1",
      "Component-2", "Component-3", "DisplayPort-1", "DisplayPort-2", "HDMI-1",      "HDMI-2"};
  if (value >= 1 && value <= std::size(kNames)) return kNames[value - 1];
  if (value == 27) return "USB-C";
  return std::nullopt;
}

std::string input_name(std::uint8_t value) {
  return fmt::format("{} ({}/{:#04x})", standard_input_name(value).value_or("unknown"), value,
                     value);
}

}  // namespace kr_ddc
