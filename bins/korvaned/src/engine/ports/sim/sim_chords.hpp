#pragma once

#include <deque>
#include <vector>

#include "kr_input/input_backend.hpp"

namespace korvaned::engine::sim {

// A chord registrar that records each registration and answers as the test queued (success
// when nothing is queued).
class SimChords final : public kr_input::ChordRegistrar {
 public:
  std::deque<kr_core::Status<kr_input::ChordError>> answers;

  kr_core::Status<kr_input::ChordError> register_chords(
      std::vector<kr_input::ChordSpec> chords) override {
    registered.push_back(std::move(chords));
    if (answers.empty()) return kr_core::kOk;
    auto answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }
  void clear() override { ++clears; }

  std::vector<std::vector<kr_input::ChordSpec>> registered;
  int clears = 0;
};

}  // namespace korvaned::engine::sim
