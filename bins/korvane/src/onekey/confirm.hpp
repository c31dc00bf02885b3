#pragma once

#include <string>

#include "exit.hpp"
#include "kr_api/answer_records.hpp"
#include "kr_api/client/ctrl_c.hpp"
#include "kr_api/status.hpp"

namespace korvane::onekey {

// How long the question waits before it looks at the Ctrl+C flag again.
inline constexpr std::chrono::milliseconds kWaitSlice{100};

// "Next: run `korvane move NAME`..." telling how to move keyboard and mouse to the paired
// computer and back, with the chords that do it.
std::string next_steps(const std::string& name, const kr_api::ChordsView& chords);

// Whether a typed answer says yes ("yes" or "y", any case, white space around it).
bool says_yes(std::string_view answer);

// Shows who answered and the check code, asks for yes, and confirms or rejects the pairing.
Outcome confirm_check(const kr_api::PairCheck& check, const kr_api::client::CtrlCFlag& stop,
                      const kr_api::ChordsView& chords);

}  // namespace korvane::onekey
