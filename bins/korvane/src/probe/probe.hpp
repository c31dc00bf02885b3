#pragma once

// `korvane probe` and the display list: what each display answers over DDC/CI, read-only,
// judged for how far its reads can be believed and which input values might select an input.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "exit.hpp"
#include "kr_ddc/config/config.hpp"
#include "kr_ddc/session.hpp"

namespace korvane::probe {

// One read of one VCP code: its reply, or the error it gave.
struct VcpRead {
  std::uint8_t code = 0;
  std::string name;
  struct Value {
    std::uint16_t current = 0;
    std::uint16_t maximum = 0;
  };
  std::variant<Value, std::string> outcome;
};

// Whether a display's reads carry information.
struct ReadVerdict {
  enum class Kind : std::uint8_t { Plausible, NoReads, OneValueForAll, TooFewReplies };
  Kind kind = Kind::NoReads;
  // OneValueForAll: the codes that answered, in read order, and the one value they all gave.
  std::vector<std::uint8_t> codes;
  std::uint16_t value = 0;

  // The sentence `probe` prints, and the few words of the display list.
  std::string probe_text() const;
  std::string list_text() const;
};

// How much an input value is believed, best first.
enum class InputProvenance : std::uint8_t { Verified, Declared, Standard };

struct InputCandidate {
  std::uint8_t value = 0;
  std::string name;
  InputProvenance provenance = InputProvenance::Standard;
};

// What the probe found out about one display.
struct DisplayProbe {
  std::string backend;
  std::string backend_id;
  std::vector<VcpRead> reads;  // always the four trust reads, in order
  std::vector<InputCandidate> candidates;
  std::vector<std::uint8_t> declared_inputs;  // ascending
  std::string label;
  std::optional<std::string> declared_model;
  std::optional<kr_ddc::IdentityKey> key;
  std::variant<std::size_t, std::string> capabilities;  // its length, or why there is none
  kr_ddc::IdentitySource identity_source = kr_ddc::IdentitySource::Unavailable;
  ReadVerdict verdict;
  std::optional<std::uint8_t> current_input;
  bool edid_present = false;
};

// Every display that answers on `platform`, in order, each probed with the monitors of
// config.toml at hand; none when no display answers. Never fails and writes nothing.
std::vector<DisplayProbe> probe_displays(
    const kr_ddc::session::Platform& platform,
    const std::vector<kr_ddc::config::MonitorConfig>& monitors);

// The monitors config.toml records; none when it cannot be read, which the probe does not
// mention.
std::vector<kr_ddc::config::MonitorConfig> stored_monitors();

// The report of `korvane probe`; the diagnosis text when no display answers.
std::string probe_text(const kr_ddc::session::Platform& platform,
                       const std::vector<kr_ddc::config::MonitorConfig>& monitors);

// One line per display: its label, key, the input it shows now and how far its reads can be
// trusted; the diagnosis text when no display answers.
std::string list_text(const kr_ddc::session::Platform& platform,
                      const std::vector<kr_ddc::config::MonitorConfig>& monitors);

// The display list of this computer's displays, with config.toml's monitors.
std::string list_displays();

Outcome probe_command(const kr_ddc::session::Platform& platform);

}  // namespace korvane::probe
