#pragma once

namespace kr_core {

// What a move carries to the other computer. The defaults a request takes come from the
// settings, so this record has none of its own.
struct Travel {
  bool keyboard = false;
  bool mouse = false;
  bool sound = false;
  bool mic = false;
  bool monitor = false;

  bool operator==(const Travel&) const = default;
};

}  // namespace kr_core
