#include "kr_input/display_list.hpp"

#include <gtest/gtest.h>

namespace kr_input {
namespace {

using kr_core::layout::Connector;
using kr_core::layout::SizeMm;

TEST(DisplayList, Fnv1aOfKnownTexts) {
  EXPECT_EQ(fnv1a(""), 0x811C9DC5u);
  EXPECT_EQ(fnv1a("a"), 0xE40C292Cu);
  EXPECT_EQ(fnv1a("foobar"), 0xBF9CF968u);
}

TEST(DisplayList, ConnectorFromTheOutputName) {
  const std::pair<const char*, std::optional<Connector>> cases[] = {
      {"HDMI-1", Connector::hdmi},      {"HDMI-A-0", Connector::hdmi},
      {"DP-2", Connector::displayport}, {"DisplayPort-1", Connector::displayport},
      {"eDP-1", Connector::internal},   {"LVDS1", Connector::internal},
      {"DSI-1", Connector::internal},   {"DVI-D-1", Connector::dvi},
      {"VGA-1", Connector::vga},        {"USB-C-0", Connector::usbc},
      {"screen", std::nullopt},         {"", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(connector_of(name), want) << name;
}

TEST(DisplayList, PhysicalSizeOnlyWhenItFitsTheRectangle) {
  struct Case {
    std::uint32_t mm_w, mm_h;
    std::int32_t w, h;
    std::optional<SizeMm> want;
  };
  const Case cases[] = {
      {600, 340, 1920, 1080, SizeMm{600, 340}},
      {600, 340, 1080, 1920, SizeMm{340, 600}},  // turned
      {600, 340, 1000, 1000, std::nullopt},
      {160, 90, 1920, 1080, std::nullopt},  // an aspect ratio, not a size
      {16, 10, 1920, 1200, std::nullopt},
      {90, 160, 1080, 1920, std::nullopt},
      {0, 340, 1920, 1080, std::nullopt},
      {5001, 3000, 1920, 1080, std::nullopt},
      {600, 340, 0, 1080, std::nullopt},
      {5000, 5000, 2048, 2048, SizeMm{5000, 5000}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checked_size(c.mm_w, c.mm_h, c.w, c.h), c.want) << c.mm_w << "x" << c.mm_h;
  }
}

TEST(DisplayList, ScaleFromXftDpi) {
  const std::pair<const char*, std::uint16_t> cases[] = {
      {"", 100},
      {"Xft.dpi:\t144\n", 150},
      {"Xcursor.size:\t24\nXft.dpi:\t120\nXft.antialias:\t1\n", 125},
      {"Xft.dpi: 20", 25},
      {"Xft.dpi:\t1000\n", 800},
      {"Xft.dpi:\t96.5\n", 101},
      {"Xft.dpi:\tbig\n", 100},
      {"Xft.dpi:\t-96\n", 100},
      {"XXft.dpi:\t144\n", 100},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(scale_from_resources(text), want) << text;
}

TEST(DisplayList, NamesAreTrimmedAndCutAtACharacter) {
  EXPECT_EQ(display_name("  Dell  "), "Dell");
  EXPECT_EQ(display_name(std::string(70, 'x')), std::string(64, 'x'));
  // "é" takes two bytes; the 64th byte falls inside it, so it goes whole.
  EXPECT_EQ(display_name(std::string(63, 'y') + "\xC3\xA9zz"), std::string(63, 'y'));
  // White space left at the cut is removed.
  EXPECT_EQ(display_name(std::string(60, 'w') + "    long tail"), std::string(60, 'w'));
}

TEST(DisplayList, NameIdAndIdentityOfOneMonitor) {
  std::vector<std::uint8_t> edid(128, 0);
  const std::uint8_t header[] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  std::copy(std::begin(header), std::end(header), edid.begin());
  edid[8] = 0x10;  // "DEL"
  edid[9] = 0xAC;
  edid[10] = 0x34;
  edid[11] = 0x12;
  const char name[] = "U2720Q\n";
  edid[54 + 3] = 0xFC;
  std::copy(name, name + 7, edid.begin() + 54 + 5);

  struct Case {
    MonitorFacts m;
    std::string name;
    std::uint32_t id;
    std::optional<Connector> connector;
    bool builtin;
  };
  const Case cases[] = {
      {{"DP-1", "DP-1", {0, 0, 2560, 1440}, 600, 340, edid},
       "U2720Q",
       fnv1a("DP-1"),
       Connector::displayport,
       false},
      {{"eDP-1", "eDP-1", {0, 0, 1920, 1080}, 300, 170, {}},
       "Built-in display",
       fnv1a("eDP-1"),
       Connector::internal,
       true},
      {{"eDP-1", "eDP-1", {0, 0, 1920, 1080}, 300, 170, edid},
       "U2720Q",
       fnv1a("eDP-1"),
       Connector::internal,
       true},
      {{"HDMI-1", "HDMI-1", {1920, 0, 1920, 1080}, 0, 0, {}},
       "HDMI-1",
       fnv1a("HDMI-1"),
       Connector::hdmi,
       false},
      {{"left half", std::nullopt, {0, 0, 960, 1080}, 0, 0, {}},
       "left half",
       fnv1a("left half"),
       std::nullopt,
       false},
  };
  for (const Case& c : cases) {
    const ListedDisplay d = listed_display(c.m, 125);
    EXPECT_EQ(d.display.name, c.name);
    EXPECT_EQ(d.display.id, c.id);
    EXPECT_EQ(d.display.connector, c.connector);
    EXPECT_EQ(d.display.builtin, c.builtin);
    EXPECT_EQ(d.display.rect, c.m.rect);
    EXPECT_EQ(d.display.scale, 125);
    EXPECT_EQ(d.display.model, kr_core::layout::Model{}) << "the engine fills the model";
    EXPECT_FALSE(d.display.panel);
    if (c.m.edid.empty()) {
      EXPECT_FALSE(d.vendor || d.product || d.serial || d.model_name);
    } else {
      EXPECT_EQ(d.vendor, "DEL");
      EXPECT_EQ(d.product, 0x1234);
      EXPECT_FALSE(d.serial);
      EXPECT_EQ(d.model_name, "U2720Q");
    }
  }
}

TEST(DisplayList, NoMonitorIsAnError) {
  const auto none = list_displays({}, "Xft.dpi:\t144\n");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "X11 listed no display");
  const MonitorFacts one[] = {{"a", std::nullopt, {0, 0, 10, 10}, 0, 0, {}}};
  const auto listed = list_displays(one, "Xft.dpi:\t144\n");
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed.value().physical);
  ASSERT_EQ(listed.value().displays.size(), 1u);
  EXPECT_EQ(listed.value().displays[0].display.scale, 150);
}

}  // namespace
}  // namespace kr_input
