#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "kr_core/bindings.hpp"
#include "kr_core/result.hpp"
#include "kr_input/capture_error.hpp"
#include "kr_input/chord_spec.hpp"
#include "kr_input/edge_watch.hpp"
#include "kr_rt/oneshot.hpp"

namespace kr_input {

// The key setup matched while capturing: the chords in force.
using CaptureKeys = kr_core::chord::Bindings;

namespace command {

struct Begin {
  kr_rt::OnceSender<kr_core::Status<CaptureError>> reply;
  bool keyboard = false;
  bool mouse = false;
  bool hook_motion = false;  // motion from the pointer's own moves against a parked cursor
};
struct End {
  bool keep = false;  // the keyboard grab stays until no captured key is down
};
struct SetKeys {
  CaptureKeys keys;
};
struct RegisterChords {
  kr_rt::OnceSender<kr_core::Status<ChordError>> reply;
  std::vector<ChordSpec> chords;
};
struct ClearChords {};
struct SetEdges {
  EdgeWatchRecord watch;
};
struct WatchShake {
  bool on = false;
};
struct PutCursor {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct Quit {};

}  // namespace command

// What other threads ask of the input thread, in the order of their kinds.
using InputCommand = std::variant<command::Begin, command::End, command::SetKeys,
                                  command::RegisterChords, command::ClearChords, command::SetEdges,
                                  command::WatchShake, command::PutCursor, command::Quit>;

}  // namespace kr_input
