#include <gtest/gtest.h>

#include "engine/route/key_mapping.hpp"

namespace korvaned::engine {
namespace {

using kr_core::Platform;
using kr_core::chord::OtherOsMode;
using FKeys = KeyMapping::FKeys;
using Swaps = std::vector<std::pair<std::uint16_t, std::uint16_t>>;

const Swaps kCtrlCmd = {{0xE0, 0xE3}, {0xE4, 0xE7}};
const Swaps kByPosition = {{0xE2, 0xE3}, {0xE6, 0xE7}};

TEST(KeyMapping, AppliesOnlyBetweenMacosAndLinuxOrWindows) {
  struct Case {
    Platform own;
    std::optional<Platform> target;
    OtherOsMode mode;
    KeyMapping want;
  };
  const std::vector<Case> cases = {
      {Platform::Linux, Platform::Macos, OtherOsMode::ctrl_cmd, {kCtrlCmd, FKeys::AsF13}},
      {Platform::Windows, Platform::Macos, OtherOsMode::by_position, {kByPosition, FKeys::AsF13}},
      {Platform::Macos, Platform::Linux, OtherOsMode::ctrl_cmd, {kCtrlCmd, FKeys::FromF13}},
      {Platform::Macos, Platform::Windows, OtherOsMode::by_position, {kByPosition, FKeys::FromF13}},
      {Platform::Linux, Platform::Macos, OtherOsMode::as_is, {}},
      {Platform::Linux, Platform::Linux, OtherOsMode::ctrl_cmd, {}},
      {Platform::Linux, Platform::Windows, OtherOsMode::ctrl_cmd, {}},
      {Platform::Macos, Platform::Macos, OtherOsMode::ctrl_cmd, {}},
      {Platform::Linux, Platform::Ios, OtherOsMode::ctrl_cmd, {}},
      {Platform::Macos, Platform::Android, OtherOsMode::ctrl_cmd, {}},
      {Platform::Linux, std::nullopt, OtherOsMode::ctrl_cmd, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(key_mapping(c.own, c.target, c.mode), c.want)
        << kr_core::to_text(c.own) << " to "
        << (c.target ? kr_core::to_text(*c.target) : "unknown");
  }
  EXPECT_EQ(KeyMapping{}.fkeys, FKeys::Unchanged);
}

TEST(KeyMapping, TranslatesKeyboardUsagesOnly) {
  const KeyMapping to_mac{kCtrlCmd, FKeys::AsF13};
  const KeyMapping from_mac{kByPosition, FKeys::FromF13};
  struct Case {
    const KeyMapping* mapping;
    std::uint16_t page;
    std::uint16_t id;
    std::uint16_t want;
  };
  const std::vector<Case> cases = {
      {&to_mac, 0x07, 0x46, 0x68},                                 // PrintScreen as F13
      {&to_mac, 0x07, 0x47, 0x69},                                 // ScrollLock as F14
      {&to_mac, 0x07, 0x48, 0x6A},                                 // Pause as F15
      {&to_mac, 0x07, 0x68, 0x68},                                 // F13 stays
      {&to_mac, 0x07, 0xE0, 0xE3},                                 // LeftControl as LeftGUI
      {&to_mac, 0x07, 0xE3, 0xE0},                                 // and back
      {&to_mac, 0x07, 0xE7, 0xE4},   {&to_mac, 0x07, 0x04, 0x04},  // A
      {&to_mac, 0x09, 0x46, 0x46},                                 // a button keeps its id
      {&to_mac, 0x0C, 0xE0, 0xE0},                                 // consumer page
      {&from_mac, 0x07, 0x68, 0x46},                               // F13 as PrintScreen
      {&from_mac, 0x07, 0x6A, 0x48}, {&from_mac, 0x07, 0x46, 0x46},
      {&from_mac, 0x07, 0xE2, 0xE3},  // LeftAlt as LeftGUI
      {&from_mac, 0x07, 0xE0, 0xE0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(map_usage(*c.mapping, c.page, c.id), c.want) << c.page << ":" << c.id;
  }
  EXPECT_EQ(map_usage(KeyMapping{}, 0x07, 0x46), 0x46);
}

}  // namespace
}  // namespace korvaned::engine
