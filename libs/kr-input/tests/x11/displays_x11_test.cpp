// The display list of a private Xvfb beside what xrandr shows of its monitors.

#include <gtest/gtest.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <regex>
#include <sstream>

#include "edid_fixture.hpp"
#include "kr_input/display_list.hpp"
#include "kr_test/xvfb.hpp"

namespace kr_input::testing {
namespace {

struct Shown {
  std::string name;
  kr_core::layout::Rect rect;
  std::uint32_t mm_w = 0, mm_h = 0;
  std::optional<std::string> output;
};

// The monitors as `xrandr --listmonitors` shows them, in its order.
std::vector<Shown> list_monitors(const Xvfb& x) {
  std::istringstream lines(run({"xrandr", "--listmonitors"}, x.display()).out);
  const std::regex row(
      R"(^\s*\d+: [+*]*(.+?) (\d+)/(\d+)x(\d+)/(\d+)\+(-?\d+)\+(-?\d+)\s*(\S*)\s*$)");
  std::vector<Shown> out;
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (!std::regex_match(line, m, row)) continue;
    Shown s;
    s.name = m[1];
    s.rect = {std::stoi(m[6]), std::stoi(m[7]), std::stoi(m[2]), std::stoi(m[4])};
    s.mm_w = static_cast<std::uint32_t>(std::stoul(m[3]));
    s.mm_h = static_cast<std::uint32_t>(std::stoul(m[5]));
    if (m[8].length() > 0) s.output = m[8];
    out.push_back(s);
  }
  return out;
}

// Puts an EDID on the X server's output and Xft.dpi into the root's resources, as a display
// driver and a desktop would.
bool dress_up(const Xvfb& x, const std::vector<std::uint8_t>& edid, const std::string& resources) {
  xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
  bool ok = false;
  if (!xcb_connection_has_error(c)) {
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto* res = xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, s->root), nullptr);
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 4, "EDID"), nullptr);
    if (res && atom && xcb_randr_get_screen_resources_current_outputs_length(res) > 0) {
      const xcb_randr_output_t out = xcb_randr_get_screen_resources_current_outputs(res)[0];
      xcb_randr_configure_output_property(c, out, atom->atom, 0, 0, 0, nullptr);
      xcb_randr_change_output_property(c, out, atom->atom, XCB_ATOM_INTEGER, 8,
                                       XCB_PROP_MODE_REPLACE,
                                       static_cast<std::uint32_t>(edid.size()), edid.data());
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, s->root, XCB_ATOM_RESOURCE_MANAGER,
                          XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(resources.size()),
                          resources.data());
      std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
      ok = true;
    }
    std::free(res);
    std::free(atom);
  }
  xcb_disconnect(c);
  return ok;
}

TEST(DisplaysOnX, MonitorsAreListedAsXrandrShowsThem) {
  Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  for (const char* spec : {"left 640/170x1024/270+0+0", "right 640/170x1024/270+640+0",
                           "tilted 500/300x1024/170+100+0"}) {
    std::istringstream words(spec);
    std::string name, geometry;
    words >> name >> geometry;
    ASSERT_EQ(run({"xrandr", "--setmonitor", name, geometry, "none"}, x.display()).status, 0);
  }
  const auto shown = list_monitors(x);
  ASSERT_EQ(shown.size(), 4u) << "three set up and the server's own";

  auto source = open_displays(x.display());
  ASSERT_TRUE(source) << source.error();
  const auto listed = source.value()->list();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed.value().displays.size(), shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const Shown& s = shown[i];
    const auto& d = listed.value().displays[i].display;
    const std::string& by = s.output ? *s.output : s.name;
    EXPECT_EQ(d.name, by);
    EXPECT_EQ(d.id, fnv1a(by));
    EXPECT_EQ(d.rect, s.rect) << s.name;
    EXPECT_EQ(d.scale, 100);
    EXPECT_EQ(d.mm, checked_size(s.mm_w, s.mm_h, s.rect.w, s.rect.h)) << s.name;
    EXPECT_FALSE(d.connector);
  }
  // 500 x 1024 pixels at 300 x 170 mm is turned; 640 x 1024 at 170 x 270 stands.
  EXPECT_EQ(listed.value().displays[0].display.mm, (kr_core::layout::SizeMm{170, 270}));
  EXPECT_EQ(listed.value().displays[2].display.mm, (kr_core::layout::SizeMm{170, 300}));
}

TEST(DisplaysOnX, TheOutputsEdidNamesTheDisplayAndXftDpiScalesIt) {
  Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  const auto edid =
      make_edid({maker("GSM"), 0x5B7F, 0, {{0xFC, "LG ULTRAFINE"}, {0xFF, "205NTAB1C234"}}});
  ASSERT_TRUE(dress_up(x, edid, "Xcursor.size:\t24\nXft.dpi:\t144\n"));
  auto source = open_displays(x.display());
  ASSERT_TRUE(source) << source.error();
  const auto listed = source.value()->list();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed.value().displays.size(), 1u);
  const ListedDisplay& d = listed.value().displays[0];
  EXPECT_EQ(d.display.name, "LG ULTRAFINE");
  EXPECT_EQ(d.display.id, fnv1a("screen"));
  EXPECT_EQ(d.display.scale, 150);
  EXPECT_EQ(d.vendor, "GSM");
  EXPECT_EQ(d.product, 0x5B7F);
  EXPECT_EQ(d.serial, "205NTAB1C234");
  EXPECT_EQ(d.model_name, "LG ULTRAFINE");
}

TEST(DisplaysOnX, AnUnreachableDisplayIsSaid) {
  auto source = open_displays(":4094");
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error(), "the X display :4094 cannot be reached");
}

}  // namespace
}  // namespace kr_input::testing
