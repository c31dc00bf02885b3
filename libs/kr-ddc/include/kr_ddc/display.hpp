#pragma once

// A display reachable over DDC/CI: the channel that reaches it, the name its backend gives it,
// the identity its EDID gives, and what was learned by asking it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kr_ddc/config/config.hpp"
#include "kr_sys/ddc.hpp"

namespace kr_ddc {

// How a channel keeps time: the monotonic clock in milliseconds and a sleep of so many.
struct Pacing {
  std::function<std::int64_t()> now_ms;
  std::function<void(std::int64_t)> sleep_ms;
};

// A monitor's I2C bus through i2c-dev, with its quiet-time record: the instant the last DDC/CI
// command ended and how long the monitor needs after it before the next one (none at first).
struct I2cChannel {
  int bus = -1;
  std::unique_ptr<kr_sys::I2cBus> io;
  Pacing pacing;
  std::optional<std::int64_t> last_command_ms;
  std::int64_t quiet_ms = 0;
};

enum class Backend : std::uint8_t { I2cDev = 0, Winapi = 1, Nvapi = 2 };

// The backend's name in reports: "i2c-dev", "winapi", "nvapi".
std::string_view backend_name(Backend backend);

// A display's capabilities string, read on demand.
struct Capabilities {
  enum class State : std::uint8_t { NotRead, ReadFailed, Read };
  State state = State::NotRead;
  std::string bytes;
};

// Where a display's identity came from: its backend gave a manufacturer and a product code, or
// nothing more can be learned of it.
enum class IdentitySource : std::uint8_t { BackendSupplied, Unavailable };

// How reports name an identity source.
std::string identity_source_text(IdentitySource source);

// Whether the display answered a read of its input source.
enum class Answers : std::uint8_t { Unknown, Yes, No };

// A key a display is known by, and how it was made.
struct IdentityKey {
  std::string text;
  config::KeySource source = config::KeySource::Edid;
  bool operator==(const IdentityKey&) const = default;
};

struct Display {
  // The name the backend gives the display; may be empty.
  std::string name;
  // From the EDID, all absent when none was read: the three manufacturer letters, product code
  // and serial number, and the texts of the serial and product-name descriptors when present.
  std::optional<std::string> maker;
  std::optional<std::uint16_t> product_code;
  std::optional<std::uint32_t> serial_number;
  std::optional<std::string> serial_text;
  std::optional<std::string> model_name;
  // Whether enumeration found EDID bytes for it, whether or not they parsed.
  bool edid_present = false;

  Backend backend = Backend::I2cDev;
  // Absent only for records made by hand; dropping the record closes the bus.
  std::optional<I2cChannel> channel;
  Capabilities capabilities;
  Answers answers = Answers::Unknown;

  // The serial part of the key forms: the serial descriptor's text when present (even empty),
  // else the serial number in decimal, else nothing.
  std::optional<std::string> serial_part() const;
  // The display's identity key: from its EDID, else its serial, else the fingerprint of the
  // given capabilities string when that is not empty; else nothing.
  std::optional<IdentityKey> identity_key(
      const std::optional<std::string>& capabilities = std::nullopt) const;

  // The label of a display with these EDID names.
  static std::string label(const std::optional<std::string>& maker,
                           const std::optional<std::string>& model_name);
  // The label shown for the display in lists: its backend's name when its EDID names nothing.
  std::string listing_label() const;
  IdentitySource identity_source() const;
};

// The 64-bit FNV-1a hash of a capabilities string's bytes as 16 lower-case hex digits.
std::string capabilities_fingerprint(std::string_view capabilities);

// The MCCS name of an input-source (VCP 0x60) value, "HDMI-1"; none for values without one.
std::optional<std::string_view> standard_input_name(std::uint8_t value);

// An input-source (VCP 0x60) value as people read it: "HDMI-1 (17/0x11)", "unknown (200/0xc8)".
std::string input_name(std::uint8_t value);

}  // namespace kr_ddc
