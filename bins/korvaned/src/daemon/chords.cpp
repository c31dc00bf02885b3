#include "daemon/chords.hpp"

namespace korvaned::daemon {

using kr_core::chord::Bindings;

StartChords chords_at_start(const kr_core::chord::KeySettings& keys) {
  auto built = Bindings::from_settings(keys);
  if (built) return {std::move(*built), std::nullopt};
  // The built-in chords always pass; failing here is a broken invariant.
  return {Bindings::from_settings(kr_core::chord::KeySettings{}).value(),
          built.error().message() + "; the default chords are used until it is fixed"};
}

std::string chord_list(const Bindings& bindings) {
  std::string out;
  for (const auto& [target, chord] : bindings.chords()) {
    if (!out.empty()) out += ", ";
    switch (target.kind()) {
      case kr_core::gate::Target::Kind::Panic:
        out += "panic";
        break;
      case kr_core::gate::Target::Kind::Next:
        out += "next";
        break;
      case kr_core::gate::Target::Kind::Home:
        out += "home";
        break;
      case kr_core::gate::Target::Kind::Seat:
        out += target.name()->view();
        break;
    }
    out += " " + chord.to_text();
  }
  return out;
}

}  // namespace korvaned::daemon
