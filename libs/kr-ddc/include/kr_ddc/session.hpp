#pragma once

// Finding the displays reachable over DDC/CI, reading their EDID identity, and asking them
// over DDC/CI: one VCP feature, or the capabilities string.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kr_core/result.hpp"
#include "kr_ddc/display.hpp"
#include "kr_sys/ddc.hpp"

namespace kr_ddc::session {

// What an EDID base block names.
struct EdidIdentity {
  std::string maker;
  std::uint16_t product_code = 0;
  std::uint32_t serial_number = 0;
  std::optional<std::string> serial_text;
  std::optional<std::string> model_name;
  bool operator==(const EdidIdentity&) const = default;
};

// Parses the first 128 bytes as an EDID base block; the error says why it is not one.
kr_core::Result<EdidIdentity, std::string> parse_edid(std::span<const std::uint8_t> block);

// Where displays are looked for and how their channels keep time.
struct Platform {
  std::filesystem::path sysfs_root = "/sys";
  std::filesystem::path dev_root = "/dev";  // where the i2c-N devices are
  kr_sys::I2cOpener open_bus = kr_sys::open_i2c_dev;
  Pacing pacing;  // the monotonic clock and real sleeps when left empty
};

// Every display reachable over DDC/CI, in connector order, possibly none. Never fails: a
// connector whose bus does not open, or whose EDID must be read from the bus and cannot be read
// or parsed, is left out. A connector whose sysfs EDID does not parse stays, without identity.
std::vector<Display> enumerate();
std::vector<Display> enumerate(const Platform& platform);

// A VCP feature's reply.
struct VcpReply {
  std::uint8_t type = 0;  // 0 set parameter, 1 momentary
  std::uint16_t maximum = 0;
  std::uint16_t current = 0;
  bool operator==(const VcpReply&) const = default;
};

// Asks the display for one VCP feature. Any reply that is not a well-formed answer for this
// code with result 0 is a failed read; the error says what was wrong.
kr_core::Result<VcpReply, std::string> read_vcp(Display& display, std::uint8_t code);

// Reads the display's capabilities string: the fragments' bytes, concatenated as they came.
kr_core::Result<std::string, std::string> read_capabilities(Display& display);

// Reads the display's capabilities string unless it was asked for before; what came, or that
// it failed, stays in the record.
void ensure_capabilities(Display& display);
// The capabilities string the record holds, if it was read.
std::optional<std::string> capabilities_of(const Display& display);

// Sets the display's input source (VCP 0x60) to `value` with one Set VCP Feature command; the
// error reads "writing input HDMI-1 (17/0x11) to VCP 0x60", with what failed as its cause.
kr_core::Status<config::ConfigError> write_vcp_input(Display& display, std::uint8_t value);

// A display the display commands may work on, with the key its monitor is recorded under
// (none when it has no key).
struct Candidate {
  Display display;
  std::optional<IdentityKey> key;
};

// Every display reachable now, each asked for its capabilities string, a monitor reachable
// through two access paths listed once; in enumeration order, possibly none.
std::vector<Candidate> probe_all();
std::vector<Candidate> probe_all(const Platform& platform);

// The indices, ascending, of the displays `selector` names (every one without a selector),
// less the second record of a monitor reached two ways and displays known only by a
// capabilities string that a keyed display shares. Capabilities strings and the input source
// are read only where the choice needs them, each at most once; what was read stays in the
// records.
std::vector<std::size_t> pick_candidates(std::vector<Display>& displays,
                                         const std::optional<std::string>& selector);

// The displays at `keep` (ascending indices) with their keys; the others are let go.
std::vector<Candidate> keep_candidates(std::vector<Display> displays,
                                       const std::vector<std::size_t>& keep);

// Why `select_display` chose none: no display at all (the diagnosis text), or not exactly one
// matched (`unpicked`: the caller adds how to name one).
struct SelectError {
  bool unpicked = false;
  std::string message;
};

// How a display's label appears in a message (a terminal's caller makes it safe to print);
// as it is when empty.
using ShownLabel = std::function<std::string(std::string_view)>;

// The one display `selector` names among those that answer now, or the only one without a
// selector; never the first of several.
kr_core::Result<Display, SelectError> select_display(const std::optional<std::string>& selector);
kr_core::Result<Display, SelectError> select_display(const std::optional<std::string>& selector,
                                                     const Platform& platform,
                                                     const ShownLabel& shown = {});

}  // namespace kr_ddc::session

namespace kr_ddc {

// What to say when no display answers over DDC/CI: the likely causes, then what this computer
// shows of them (no i2c-dev devices, or a connector's bus that this user cannot open).
std::string display_report();
std::string display_report(const session::Platform& platform);

}  // namespace kr_ddc
