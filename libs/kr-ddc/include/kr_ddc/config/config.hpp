#pragma once

// The monitor configuration file config.toml: for each shared monitor, how it is identified,
// what it is called, and which input-source code shows each computer on it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kr_core/result.hpp"
#include "kr_ddc/config/config_error.hpp"
#include "kr_store/dirs.hpp"

namespace kr_ddc::config {

// How a monitor's key was made.
enum class KeySource : std::uint8_t { Edid, Serial, CapabilitiesFingerprint };

// The key source of its name in the file ("Edid", "Serial", "CapabilitiesFingerprint").
std::optional<KeySource> key_source_named(std::string_view name);
// The name of a key source in the file.
std::string_view key_source_name(KeySource source);

// Another computer's input on one monitor.
struct Peer {
  std::string name;
  std::uint8_t input = 0;
  bool confirmed = true;

  bool operator==(const Peer&) const = default;
};

// One shared monitor.
struct MonitorConfig {
  std::string key;
  KeySource key_source = KeySource::Edid;
  std::string label;
  // The input-source code that shows this computer.
  std::optional<std::uint8_t> own_input;
  bool own_confirmed = true;
  // Whether this computer can switch the monitor back to its own input; none: not measured.
  std::optional<bool> can_pull;
  // Measured settle time in milliseconds.
  std::optional<std::uint64_t> settle_ms;
  // Input-source codes seen to work.
  std::vector<std::uint8_t> verified_inputs;
  std::vector<Peer> peers;

  // Whether the code is this computer's, a peer's, or one seen to work.
  bool knows_input(std::uint8_t code) const;

  // The first entry of `monitors` whose key names the same monitor as `key`, its key, source
  // and label replaced by these; else a new entry with them, appended.
  static MonitorConfig& touch(std::vector<MonitorConfig>& monitors, std::string_view key,
                              KeySource source, std::string_view label);
  // Records a peer's input, confirmed: the first peer of this name (ASCII case ignored) keeps
  // its stored name; else one of the name as given joins. Peers stay in byte order of names.
  void set_peer(std::string_view name, std::uint8_t input);
  // Drops every peer of this name (ASCII case ignored); whether any went.
  bool forget_peer(std::string_view name);
  // Records an input value as seen to work; the list stays ascending without repeats.
  void mark_verified(std::uint8_t value);
  // Drops the value from the inputs seen to work; whether it was there.
  bool unverify(std::uint8_t value);

  bool operator==(const MonitorConfig&) const = default;
};

// The newest file version this build reads.
inline constexpr std::uint32_t kVersion = 1;
// The variable that names the file's path whole.
inline constexpr const char* kPathVariable = "KORVANE_CONFIG";

struct Config {
  std::uint32_t version = kVersion;
  std::string machine;
  std::vector<MonitorConfig> monitors;

  // Reads the file at config_path(); a missing file gives a fresh configuration for this
  // machine. Never writes.
  static kr_core::Result<Config, ConfigError> load();
  // The same at a given path.
  static kr_core::Result<Config, ConfigError> load_from(const std::filesystem::path& path);
  // Reads the text of a file; the error is the reader's message.
  static kr_core::Result<Config, std::string> parse(std::string_view text);

  // Writes the file whole at config_path(), through a temporary file beside it that only the
  // rename puts in place; returns the path written.
  kr_core::Result<std::filesystem::path, ConfigError> save() const;
  // The same at a given path.
  kr_core::Result<std::filesystem::path, ConfigError> save_to(
      const std::filesystem::path& path) const;
  // The text of the file; the error is the writer's message.
  kr_core::Result<std::string, std::string> text() const;

  // Moves the first entry whose key is `old_key` (a "caps:" key, ASCII case ignored) to
  // `new_key`, which must not be a capabilities key, with its source and label, then folds the
  // entries of the same monitor into it. Returns whether an entry moved.
  bool move_key(std::string_view old_key, std::string_view new_key, KeySource source,
                std::string_view label);
  // Folds every other entry whose key matches `key` into the entry at `position` (which must
  // lie in the list): their verified inputs join its own, their pull and settle findings fill
  // what it lacks, and they go.
  void merge_into(std::size_t position, std::string_view key);

  bool operator==(const Config&) const = default;
};

// KORVANE_CONFIG when set, taken unchanged; else config.toml in the user's own configuration
// folder for korvane (which KORVANE_HOME does not move).
kr_core::Result<std::filesystem::path, ConfigError> config_path();
kr_core::Result<std::filesystem::path, ConfigError> config_path(const kr_store::EnvLookup& env);

// What a save of the file at `path` names its temporary file before kr_store::unique_suffix():
// the path with the extension "toml.tmp" ("config.toml.tmp"). Left behind by a killed save, such
// a file is removed at korvaned's next start.
std::filesystem::path save_stem(const std::filesystem::path& path);

// This computer's name: the host name without a trailing ".local", trimmed and lower-cased;
// "unnamed" when nothing is left.
std::string machine_name();
std::string machine_name_from(std::string_view host);

// A key's identity, maker letters and serial in ASCII upper case; only keys of the EDID form
// with a real serial have one.
struct Identity {
  std::string maker;
  std::string serial;
  bool operator==(const Identity&) const = default;
};
std::optional<Identity> identity_of(std::string_view key);

// Whether two keys name one monitor: equal ignoring ASCII case, or of equal identity.
bool keys_match(std::string_view a, std::string_view b);

// The first monitor whose key matches `key`; none when no key does.
const MonitorConfig* monitor_for_key(const std::vector<MonitorConfig>& monitors,
                                     std::string_view key);

}  // namespace kr_ddc::config
