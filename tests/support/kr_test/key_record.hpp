#pragma once

#include <cstdint>

#include "engine/key_state.hpp"
#include "kr_core/keys.hpp"
#include "kr_link/link_items.hpp"

namespace korvaned::engine::testing {

// A key record of route `epoch` as another computer's korvaned sends it, with the pointer state
// it carries.
inline kr_link::KeyRecord key_record(std::uint32_t epoch, std::uint32_t seq,
                                     kr_core::keys::Usage usage, bool down, KeyPointer at = {}) {
  kr_link::KeyRecord r;
  r.epoch = epoch;
  r.seq = seq;
  r.page = usage.page;
  r.usage = usage.id;
  r.down = down;
  put_key_pointer(r, at);
  return r;
}

}  // namespace korvaned::engine::testing
