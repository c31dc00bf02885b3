#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "kr_core/id.hpp"
#include "kr_core/platform.hpp"
#include "kr_core/result.hpp"
#include "kr_store/socket_addr.hpp"
#include "kr_store/store_error.hpp"

namespace kr_store {

// What a paired computer may use here. A newly paired computer may use everything.
struct Grants {
  bool keyboard = true;
  bool pointer = true;
  bool monitor = true;
  bool clipboard = true;
  bool sound = true;
  bool files = true;
  bool operator==(const Grants&) const = default;
};

// One paired computer.
struct PeerRecord {
  kr_core::id::SeatId id;
  kr_core::id::SeatName name;
  kr_core::Platform platform = kr_core::Platform::Other;
  Grants grants;
  std::optional<SocketAddr> last_addr;     // where it was last reached
  std::optional<std::string> manual_addr;  // an address the user gave, resolved when dialled
  std::uint64_t paired_at = 0;             // seconds since 1970-01-01 UTC; 0: no time
  bool operator==(const PeerRecord&) const = default;
};

// The paired computers, in order of addition. Its holder keeps it behind one reader-writer
// lock and changes it under the write lock.
struct Roster {
  std::vector<PeerRecord> peers;
  std::uint32_t version = 1;  // the file format version written back
  // Set when peers.toml could not be read or is from a newer version: the file then holds
  // pairings this roster does not, so it is never written, and changes are refused with this.
  std::optional<StoreError> save_refused;

  // Adds a computer: a record with the same id is replaced, and a name already taken gets the
  // first free "-2", "-3", ... suffix. Gives the name it was stored under.
  kr_core::id::SeatName insert(PeerRecord record);
  // Removes the first record with exactly this name.
  std::optional<PeerRecord> remove_by_name(std::string_view name);
  const PeerRecord* find_by_name(std::string_view name) const;

  // Whether changes may be saved to peers.toml; pairing and forgetting ask first.
  kr_core::Status<StoreError> check_saveable() const;
};

namespace roster {

// The file's version and records in file order, as read by `parse`.
struct Parsed {
  std::uint32_t version = 1;
  std::vector<PeerRecord> peers;
};

// Reads a parsed peers.toml document; the error is the reading error's text.
kr_core::Result<Parsed, std::string> parse(const toml::table& doc);

// The text of peers.toml for these records.
std::string compose(std::uint32_t version, const std::vector<PeerRecord>& peers);

// A damaged peers.toml moved aside: where it went and why it did not read.
struct Damage {
  std::filesystem::path backup;
  std::string error;
};

struct ReadResult {
  Roster roster;
  std::optional<Damage> damage;
  // Sentences for the log about records the reading set right: a second record for one id
  // (dropped) and a name that two records share (the later one renamed).
  std::vector<std::string> notes;
};

// The text of peers.toml read as `read` reads it: the roster and the notes, or why it does not
// read (`damage`), or that it is from a newer version (`too_new`). Touches no file.
struct TextRead {
  Roster roster;
  std::vector<std::string> notes;
  bool too_new = false;
  std::optional<std::string> damage;
};
TextRead parse_text(std::string_view text);

// Reads peers.toml. Missing: an empty roster with version 1. Not readable (`Io`) or from a
// newer version (`TooNew`): that error. Damaged: moved aside, an empty roster and the damage;
// when the move fails, its error.
kr_core::Result<ReadResult, StoreError> read(const std::filesystem::path& file);

// What the start-up does with `read`: on an error, an empty roster that refuses saves (so the
// file is never overwritten) and the error to log.
struct Loaded {
  ReadResult read;
  std::optional<StoreError> error;
};
Loaded load(const std::filesystem::path& file);

// The sentence logged for a damaged peers.toml.
std::string damage_warning(const Damage& damage);

}  // namespace roster
}  // namespace kr_store
