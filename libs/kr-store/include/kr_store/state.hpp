#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kr_core/result.hpp"
#include "kr_store/store_error.hpp"

namespace kr_store {

// What korvaned has done once and must not do again: the contents of state.toml.
struct StateFile {
  std::uint32_t version = 0;
  bool ring_turned_on = false;  // the ring around the pointer has been set up
  bool operator==(const StateFile&) const = default;
};

// A damaged state file moved aside: where it went and why it did not read.
struct StateDamage {
  std::filesystem::path backup;
  std::string error;
};

namespace state {

struct ReadResult {
  StateFile state;
  std::optional<StateDamage> damage;
};

// The text of state.toml read: the state, or why it does not read (`damage`), or that it is
// from a newer version (`too_new`). Touches no file.
struct Parsed {
  StateFile state;
  bool too_new = false;
  std::optional<std::string> damage;
};
Parsed parse(std::string_view text);

// Reads state.toml. Missing: the defaults, nothing created. A `version` above 1: `TooNew`, the
// file left alone. Damaged: moved aside, the defaults and the damage. Any other failure: `Io`.
kr_core::Result<ReadResult, StoreError> read(const std::filesystem::path& file);

// Records that the ring around the pointer was set up: reads the file first (an error is
// returned and nothing written), then writes "version = 1" and "ring_turned_on = true" whole.
kr_core::Status<StoreError> note_ring_turned_on(const std::filesystem::path& file);

// The sentences the start-up logs for a damaged state file and for a read error.
std::string damage_note(const std::filesystem::path& file, const StateDamage& damage);
std::string error_note(const StoreError& error);

}  // namespace state
}  // namespace kr_store
