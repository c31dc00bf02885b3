#pragma once

// The shared monitor as this computer reaches it over DDC/CI: finding the configured monitor
// among the displays, and the Panel that the panel thread drives (check, read, write).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kr_core/result.hpp"
#include "kr_ddc/config/config.hpp"
#include "kr_ddc/display.hpp"
#include "kr_ddc/session.hpp"
#include "workers/panel.hpp"

namespace korvaned::panel {

inline constexpr const char* kTarget = "korvaned::panel";

// What opening a monitor needs from outside: where displays are found, and the monitor
// configuration file (none: the usual path, KORVANE_CONFIG or the configuration folder).
struct Environment {
  kr_ddc::session::Platform platform;
  std::optional<std::filesystem::path> config_file;
};

// A "caps:" key replaced by the panel's own identity when the monitor was opened.
struct KeyMove {
  std::string key;
  kr_ddc::config::KeySource source = kr_ddc::config::KeySource::Edid;
  std::string label;
  bool operator==(const KeyMove&) const = default;
};

struct PanelState {
  std::optional<std::string> key;  // the configured monitor key; none: no monitor set up
  std::optional<kr_ddc::Display> session;
  std::optional<std::filesystem::path> settings_path;  // korvaned.toml, follows a key move
  std::optional<KeyMove> key_move;
  bool verified = false;  // the open session's reads passed the plausibility check
  Environment env;
};

// The open session to the configured monitor, opening it when none is; else the text for the
// user of why it cannot be opened.
kr_core::Result<kr_ddc::Display*, std::string> find_monitor(PanelState& state);

enum class WriteOutcome : std::uint8_t { Done, NotFound, Failed };

class DdcPanel final : public workers::Panel {
 public:
  explicit DdcPanel(PanelState state) : state_(std::move(state)) {}
  void check() override;
  kr_core::Result<std::optional<std::uint8_t>, std::string> read() override;
  workers::PanelWrite write_input(std::uint8_t value) override;
  std::optional<engine::worker::MonitorKeyMoved> take_key_move() override;

  const PanelState& state() const { return state_; }

 private:
  PanelState state_;
};

class DdcPanelFactory final : public workers::PanelFactory {
 public:
  DdcPanelFactory(std::optional<std::filesystem::path> settings_path,
                  std::optional<std::string> key, Environment env = {})
      : settings_path_(std::move(settings_path)), key_(std::move(key)), env_(std::move(env)) {}
  std::unique_ptr<workers::Panel> open() override;

 private:
  std::optional<std::filesystem::path> settings_path_;
  std::optional<std::string> key_;
  Environment env_;
};

}  // namespace korvaned::panel
