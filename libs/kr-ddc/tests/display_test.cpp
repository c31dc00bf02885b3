#include "kr_ddc/display.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kr_ddc {
namespace {

TEST(DisplayLabel, FromMakerAndModelAndTheBackendsName) {
  struct Case {
    std::optional<std::string> maker, model;
    std::string name, label, listing;
  };
  const Case cases[] = {
      {"DEL", "U2720Q", "Generic PnP Monitor", "U2720Q (DEL)", "U2720Q (DEL)"},
      {"XYZ", std::nullopt, "Office Screen", "unnamed XYZ display", "unnamed XYZ display"},
      {std::nullopt, "U2720Q", "Office Screen", "U2720Q", "U2720Q"},
      {std::nullopt, std::nullopt, "Office Screen", "unidentified display",
       "Office Screen (name from backend, no EDID)"},
      {std::nullopt, std::nullopt, "", "unidentified display", "unidentified display"},
      // An empty model name read from the EDID is still a name.
      {std::nullopt, "", "Office Screen", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Display::label(c.maker, c.model), c.label) << c.name;
    Display d;
    d.name = c.name;
    d.maker = c.maker;
    d.model_name = c.model;
    EXPECT_EQ(d.listing_label(), c.listing) << c.name;
  }
}

TEST(InputName, NamedAndUnknownValues) {
  const std::pair<int, const char*> cases[] = {
      {1, "VGA-1 (1/0x01)"},           {7, "S-Video-1 (7/0x07)"},
      {14, "Component-3 (14/0x0e)"},   {15, "DisplayPort-1 (15/0x0f)"},
      {16, "DisplayPort-2 (16/0x10)"}, {17, "HDMI-1 (17/0x11)"},
      {18, "HDMI-2 (18/0x12)"},        {27, "USB-C (27/0x1b)"},
      {0, "unknown (0/0x00)"},         {19, "unknown (19/0x13)"},
      {26, "unknown (26/0x1a)"},       {28, "unknown (28/0x1c)"},
      {200, "unknown (200/0xc8)"},     {255, "unknown (255/0xff)"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(input_name(static_cast<std::uint8_t>(value)), text);
  }
}

}  // namespace
}  // namespace kr_ddc
