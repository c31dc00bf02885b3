#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/problems.hpp"
#include "kr_core/bindings.hpp"
#include "kr_core/gate/gate.hpp"
#include "kr_input/input_backend.hpp"

namespace korvaned::engine {

// Which chords the system holds for korvaned: 0 those that send input away (at home), 1 and 3
// every chord (a move starting, a route that leaves the keyboard here), 2 none (the keyboard
// went along), 4 the panic chord alone (another computer's input is injected here).
std::uint8_t chord_mode(const kr_core::gate::Gate& gate, bool guest);

// A chord another program holds is tried again this often.
inline constexpr std::uint64_t kChordRetryMs = 5000;

// Keeps the registered chords in step with where keyboard and mouse are, and keeps the chord
// problem: one WARN line and one problem per distinct failure.
class ChordStep {
 public:
  explicit ChordStep(kr_core::chord::Bindings bindings) : bindings_(std::move(bindings)) {}

  void run(std::uint8_t mode, std::uint64_t now, kr_input::ChordRegistrar& registrar,
           ProblemList& problems);

  std::optional<std::uint64_t> retry_at() const { return retry_at_; }

 private:
  std::vector<kr_input::ChordSpec> candidate(std::uint8_t mode) const;
  void registered_ok(ProblemList& problems);
  void failed(const kr_input::ChordError& error, std::uint64_t now, ProblemList& problems);

  kr_core::chord::Bindings bindings_;
  std::optional<std::uint8_t> mode_;
  std::optional<std::vector<kr_input::ChordSpec>> registered_;
  std::optional<std::string> problem_;
  std::optional<std::uint64_t> retry_at_;
};

}  // namespace korvaned::engine
