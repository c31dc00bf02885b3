// `korvane caps`: each display's capabilities string under its label, with the controls a
// display may send made harmless; the diagnosis text when no display answers.

#include <gtest/gtest.h>

#include "kr_test/run_korvane.hpp"
#include "kr_test/sim_displays.hpp"
#include "probe/caps.hpp"

namespace korvane::probe {
namespace {

using kr_ddc::session::SessionFixture;
using kr_sys::sim::DdcBehaviour;
using kr_sys::sim::SimMonitorScript;

using Caps = SessionFixture;

TEST_F(Caps, PrintsEachDisplaysStringUnderItsLabelWithControlsAsSpaces) {
  SimMonitorScript escapes;
  escapes.capabilities = "(prot(monitor)model(X\x1b[31mY)vcp(10 60(11 12))\xc2\x9b)";
  SimMonitorScript silent;
  silent.behaviour = DdcBehaviour::Nak;
  displays({escapes, silent});
  EXPECT_EQ(caps_text(platform()),
            "=== unnamed ABC display ===\n"
            "(prot(monitor)model(X [31mY)vcp(10 60(11 12)) )\n"
            "\n"
            "=== unnamed ABC display ===\n"
            "unavailable: the display did not answer\n"
            "\n");
}

TEST_F(Caps, WithNoDisplayItPrintsTheDiagnosisAndSucceeds) {
  const auto ran = korvane_test::run_korvane({"caps"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  // What this machine shows of its DDC buses follows the likely causes.
  EXPECT_EQ(ran.out, kr_ddc::display_report());
  EXPECT_TRUE(ran.out.starts_with("No DDC-capable displays found.\n")) << ran.out;
}

}  // namespace
}  // namespace korvane::probe
