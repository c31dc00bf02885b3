#include <gtest/gtest.h>

#include "kr_input/capture_error.hpp"
#include "kr_input/chord_spec.hpp"

namespace kr_input {
namespace {

TEST(InputErrors, SayTheirSentences) {
  struct Case {
    std::string got;
    std::string want;
  };
  const kr_core::chord::KeyChord f11{7, 0x44, 0};
  const Case cases[] = {
      {CaptureError::key_held().message(),
       "a key or mouse button stayed held as capture started; let go of every key, then press "
       "the chord again"},
      {CaptureError::failed("it broke").message(), "it broke"},
      {CaptureError::blocked("in the way").message(), "in the way"},
      {CaptureError::permission("not allowed").message(), "not allowed"},
      {CaptureError::not_built("gestures", "9").message(),
       "gestures is not built yet in this version of korvane (work package 9)"},
      {ChordError::taken(f11).message(),
       "F11 is taken by another program: choose another in korvaned.toml under [keys]"},
      {ChordError::text("as said").message(), "as said"},
      {ChordError::not_built("chords", "3").message(),
       "chords is not built yet in this version of korvane (work package 3)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(InputErrors, AChordSpecCarriesPageAndIdInOneWord) {
  const kr_core::chord::KeyChord chord{7, 0x29, kr_core::chord::kCtrl | kr_core::chord::kAlt};
  const ChordSpec spec = ChordSpec::of(kr_core::gate::Target::panic(), chord);
  EXPECT_EQ(spec.key, 0x00290007u);
  EXPECT_EQ(spec.chord(), chord);
}

}  // namespace
}  // namespace kr_input
