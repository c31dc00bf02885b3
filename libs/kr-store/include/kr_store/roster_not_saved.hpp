#pragma once
// Why roster saves are not on disk, apart from the roster writer so that interfaces that report
// it need neither the roster's TOML nor the runtime's channels.

#include <optional>
#include <string>

#include "kr_store/store_error.hpp"

namespace kr_store {

// Why saves asked for are not on disk: the error of the latest write, or none when the writer
// has stopped.
struct RosterNotSaved {
  std::optional<StoreError> error;
  std::string message() const;
  bool operator==(const RosterNotSaved&) const = default;
};

}  // namespace kr_store
