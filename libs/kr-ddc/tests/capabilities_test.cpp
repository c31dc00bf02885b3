// Reading a display's capabilities string: its model and VCP codes as monitors really write
// them, and the strings that make no sense.

#include "kr_ddc/capabilities.hpp"

#include <gtest/gtest.h>

namespace kr_ddc {
namespace {

using namespace std::string_literals;
using Codes = std::map<std::uint8_t, std::vector<std::uint8_t>>;

TEST(Capabilities, ReadsTheModelAndEachCodeWithItsValues) {
  struct Case {
    std::string text;
    std::optional<std::string> model;
    Codes vcp;
  } cases[] = {
      // As the standard writes it, with entries this reader passes over.
      {"(prot(monitor)type(lcd)model(U2720Q)cmds(01 02 03 07 0C E3 F3)vcp(02 04 10 12 14(05 08 "
       "0B) 60(0F 11 12) 62)mccs_ver(2.1))",
       "U2720Q",
       {{0x02, {}},
        {0x04, {}},
        {0x10, {}},
        {0x12, {}},
        {0x14, {0x05, 0x08, 0x0B}},
        {0x60, {0x0F, 0x11, 0x12}},
        {0x62, {}}}},
      // No outer parentheses, codes run together, upper-case tag, white space and a NUL around.
      {" \r\nVCP(1012 60(110f)DC)model( X [1m )\0"s,
       "X [1m",
       {{0x10, {}}, {0x12, {}}, {0x60, {0x11, 0x0F}}, {0xDC, {}}}},
      // A value with a list of its own under it; a second vcp entry adds to the first.
      {"(vcp(60(11(01 02) 12))vcp(60(1B) 10))",
       std::nullopt,
       {{0x60, {0x11, 0x12, 0x1B}}, {0x10, {}}}},
      {"", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    auto got = parse_capabilities(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error();
    EXPECT_EQ(got->model, c.model) << c.text;
    EXPECT_EQ(got->vcp, c.vcp) << c.text;
  }
}

TEST(Capabilities, RefusesTextThatIsNotACapabilitiesString) {
  for (std::string_view text : {
           "(prot(monitor)vcp(10 12)",  // never closed
           "vcp(10 1G)",                // not hex
           "vcp(101)",                  // half a code
           "vcp((11 12))",              // values of no code
           "model X",                   // no entry
           "(model(X)))",               // a parenthesis too many
       }) {
    EXPECT_FALSE(parse_capabilities(text).ok()) << text;
  }
}

TEST(Capabilities, DeclaredInputsAreTheInputSourceValuesAscending) {
  DeclaredCapabilities caps;
  EXPECT_EQ(declared_inputs(caps), std::vector<std::uint8_t>{});
  caps.vcp[0x60] = {};
  EXPECT_EQ(declared_inputs(caps), std::vector<std::uint8_t>{});
  caps.vcp[0x14] = {0x05};
  caps.vcp[0x60] = {0x1B, 0x0F, 0x11, 0x0F};
  EXPECT_EQ(declared_inputs(caps), (std::vector<std::uint8_t>{0x0F, 0x11, 0x1B}));
}

}  // namespace
}  // namespace kr_ddc
