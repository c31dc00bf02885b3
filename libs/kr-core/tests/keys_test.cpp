#include "kr_core/keys.hpp"

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace keys = kr_core::keys;

TEST(KeyTable, ShapeAndCounts) {
  auto table = keys::table();
  ASSERT_EQ(table.size(), 235u);
  std::size_t desktop = 0, keyboard = 0, consumer = 0, unnamed = 0;
  std::size_t no_linux = 0, no_windows = 0, no_mac = 0;
  std::set<std::string> lower_names;
  std::set<std::uint16_t> linux_codes;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& row = table[i];
    if (i > 0) {
      EXPECT_LT(table[i - 1].usage(), row.usage()) << row.name;
    }
    desktop += row.page == keys::kPageDesktop;
    keyboard += row.page == keys::kPageKeyboard;
    consumer += row.page == keys::kPageConsumer;
    unnamed += row.name.empty();
    no_linux += row.linux_code == keys::kNoLinuxCode;
    no_windows += row.windows_scan == keys::kNoWindowsScan;
    no_mac += row.mac_code == keys::kNoMacCode;
    if (!row.name.empty()) {
      std::string lower(row.name);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_TRUE(lower_names.insert(lower).second) << "name repeats: " << row.name;
    }
    if (row.linux_code != keys::kNoLinuxCode) {
      EXPECT_TRUE(linux_codes.insert(row.linux_code).second) << "code repeats: " << row.name;
    }
  }
  EXPECT_EQ(desktop, 7u);
  EXPECT_EQ(keyboard, 155u);
  EXPECT_EQ(consumer, 73u);
  EXPECT_EQ(unnamed, 44u);
  EXPECT_EQ(no_linux, 10u);
  EXPECT_EQ(no_windows, 80u);
  EXPECT_EQ(no_mac, 116u);
}

TEST(KeyTable, TellingRowsCarryTheirCodes) {
  struct Case {
    std::string_view name;
    std::uint16_t page, id, linux_code, windows_scan, mac_code;
  };
  const std::uint16_t none = keys::kNoMacCode;
  const std::vector<Case> cases = {
      {"KeyA", 0x07, 0x04, 30, 0x001E, 0x00},
      {"Escape", 0x07, 0x29, 1, 0x0001, 0x35},
      {"F11", 0x07, 0x44, 87, 0x0057, 0x67},
      {"F12", 0x07, 0x45, 88, 0x0058, 0x6F},
      {"PrintScreen", 0x07, 0x46, 99, 0xE037, none},
      {"Pause", 0x07, 0x48, 119, 0x0045, none},
      {"NumLock", 0x07, 0x53, 69, 0xE045, 0x47},
      {"F24", 0x07, 0x73, 194, 0x0076, none},
      {"Lang1", 0x07, 0x90, 122, 0x0072, 0x68},
      {"Abort", 0x07, 0x9B, 0, 0, none},
      {"MetaLeft", 0x07, 0xE3, 125, 0xE05B, 0x37},
      {"ControlRight", 0x07, 0xE4, 97, 0xE01D, 0x3E},
      {"Sleep", 0x01, 0x82, 142, 0xE05F, none},
      {"Fn", 0x01, 0x97, 464, 0, none},
      {"MediaTrackNext", 0x0C, 0xB5, 163, 0xE019, none},
  };
  for (const auto& c : cases) {
    const keys::KeyRow* row = keys::name_of(c.page, c.id);
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->name, c.name);
    EXPECT_EQ(row->linux_code, c.linux_code) << c.name;
    EXPECT_EQ(row->windows_scan, c.windows_scan) << c.name;
    EXPECT_EQ(row->mac_code, c.mac_code) << c.name;
    EXPECT_EQ(keys::find_name(c.name), row);
  }
}

TEST(KeyTable, LinuxCodesMatchTheKernelHeader) {
  struct Case {
    std::uint16_t page, id, code;
  };
  // Codes newer than this machine's kernel header: do-not-disturb 0x24f, accessibility 0x24e,
  // camera access toggle 0x24d.
  const std::vector<Case> cases = {
      {0x01, 0x82, KEY_SLEEP},
      {0x01, 0x83, KEY_WAKEUP},
      {0x01, 0x97, KEY_FN},
      {0x01, 0x9B, 0x24f},
      {0x01, 0xA9, KEY_MICMUTE},
      {0x01, 0xAA, 0x24e},
      {0x01, 0xB5, KEY_SWITCHVIDEOMODE},
      {0x07, 0x04, KEY_A},
      {0x07, 0x05, KEY_B},
      {0x07, 0x06, KEY_C},
      {0x07, 0x07, KEY_D},
      {0x07, 0x08, KEY_E},
      {0x07, 0x09, KEY_F},
      {0x07, 0x0A, KEY_G},
      {0x07, 0x0B, KEY_H},
      {0x07, 0x0C, KEY_I},
      {0x07, 0x0D, KEY_J},
      {0x07, 0x0E, KEY_K},
      {0x07, 0x0F, KEY_L},
      {0x07, 0x10, KEY_M},
      {0x07, 0x11, KEY_N},
      {0x07, 0x12, KEY_O},
      {0x07, 0x13, KEY_P},
      {0x07, 0x14, KEY_Q},
      {0x07, 0x15, KEY_R},
      {0x07, 0x16, KEY_S},
      {0x07, 0x17, KEY_T},
      {0x07, 0x18, KEY_U},
      {0x07, 0x19, KEY_V},
      {0x07, 0x1A, KEY_W},
      {0x07, 0x1B, KEY_X},
      {0x07, 0x1C, KEY_Y},
      {0x07, 0x1D, KEY_Z},
      {0x07, 0x1E, KEY_1},
      {0x07, 0x1F, KEY_2},
      {0x07, 0x20, KEY_3},
      {0x07, 0x21, KEY_4},
      {0x07, 0x22, KEY_5},
      {0x07, 0x23, KEY_6},
      {0x07, 0x24, KEY_7},
      {0x07, 0x25, KEY_8},
      {0x07, 0x26, KEY_9},
      {0x07, 0x27, KEY_0},
      {0x07, 0x28, KEY_ENTER},
      {0x07, 0x29, KEY_ESC},
      {0x07, 0x2A, KEY_BACKSPACE},
      {0x07, 0x2B, KEY_TAB},
      {0x07, 0x2C, KEY_SPACE},
      {0x07, 0x2D, KEY_MINUS},
      {0x07, 0x2E, KEY_EQUAL},
      {0x07, 0x2F, KEY_LEFTBRACE},
      {0x07, 0x30, KEY_RIGHTBRACE},
      {0x07, 0x31, KEY_BACKSLASH},
      {0x07, 0x33, KEY_SEMICOLON},
      {0x07, 0x34, KEY_APOSTROPHE},
      {0x07, 0x35, KEY_GRAVE},
      {0x07, 0x36, KEY_COMMA},
      {0x07, 0x37, KEY_DOT},
      {0x07, 0x38, KEY_SLASH},
      {0x07, 0x39, KEY_CAPSLOCK},
      {0x07, 0x3A, KEY_F1},
      {0x07, 0x3B, KEY_F2},
      {0x07, 0x3C, KEY_F3},
      {0x07, 0x3D, KEY_F4},
      {0x07, 0x3E, KEY_F5},
      {0x07, 0x3F, KEY_F6},
      {0x07, 0x40, KEY_F7},
      {0x07, 0x41, KEY_F8},
      {0x07, 0x42, KEY_F9},
      {0x07, 0x43, KEY_F10},
      {0x07, 0x44, KEY_F11},
      {0x07, 0x45, KEY_F12},
      {0x07, 0x46, KEY_SYSRQ},
      {0x07, 0x47, KEY_SCROLLLOCK},
      {0x07, 0x48, KEY_PAUSE},
      {0x07, 0x49, KEY_INSERT},
      {0x07, 0x4A, KEY_HOME},
      {0x07, 0x4B, KEY_PAGEUP},
      {0x07, 0x4C, KEY_DELETE},
      {0x07, 0x4D, KEY_END},
      {0x07, 0x4E, KEY_PAGEDOWN},
      {0x07, 0x4F, KEY_RIGHT},
      {0x07, 0x50, KEY_LEFT},
      {0x07, 0x51, KEY_DOWN},
      {0x07, 0x52, KEY_UP},
      {0x07, 0x53, KEY_NUMLOCK},
      {0x07, 0x54, KEY_KPSLASH},
      {0x07, 0x55, KEY_KPASTERISK},
      {0x07, 0x56, KEY_KPMINUS},
      {0x07, 0x57, KEY_KPPLUS},
      {0x07, 0x58, KEY_KPENTER},
      {0x07, 0x59, KEY_KP1},
      {0x07, 0x5A, KEY_KP2},
      {0x07, 0x5B, KEY_KP3},
      {0x07, 0x5C, KEY_KP4},
      {0x07, 0x5D, KEY_KP5},
      {0x07, 0x5E, KEY_KP6},
      {0x07, 0x5F, KEY_KP7},
      {0x07, 0x60, KEY_KP8},
      {0x07, 0x61, KEY_KP9},
      {0x07, 0x62, KEY_KP0},
      {0x07, 0x63, KEY_KPDOT},
      {0x07, 0x64, KEY_102ND},
      {0x07, 0x65, KEY_COMPOSE},
      {0x07, 0x66, KEY_POWER},
      {0x07, 0x67, KEY_KPEQUAL},
      {0x07, 0x68, KEY_F13},
      {0x07, 0x69, KEY_F14},
      {0x07, 0x6A, KEY_F15},
      {0x07, 0x6B, KEY_F16},
      {0x07, 0x6C, KEY_F17},
      {0x07, 0x6D, KEY_F18},
      {0x07, 0x6E, KEY_F19},
      {0x07, 0x6F, KEY_F20},
      {0x07, 0x70, KEY_F21},
      {0x07, 0x71, KEY_F22},
      {0x07, 0x72, KEY_F23},
      {0x07, 0x73, KEY_F24},
      {0x07, 0x74, KEY_OPEN},
      {0x07, 0x75, KEY_HELP},
      {0x07, 0x77, KEY_FRONT},
      {0x07, 0x79, KEY_AGAIN},
      {0x07, 0x7A, KEY_UNDO},
      {0x07, 0x7B, KEY_CUT},
      {0x07, 0x7C, KEY_COPY},
      {0x07, 0x7D, KEY_PASTE},
      {0x07, 0x7E, KEY_FIND},
      {0x07, 0x7F, KEY_MUTE},
      {0x07, 0x80, KEY_VOLUMEUP},
      {0x07, 0x81, KEY_VOLUMEDOWN},
      {0x07, 0x85, KEY_KPCOMMA},
      {0x07, 0x87, KEY_RO},
      {0x07, 0x88, KEY_KATAKANAHIRAGANA},
      {0x07, 0x89, KEY_YEN},
      {0x07, 0x8A, KEY_HENKAN},
      {0x07, 0x8B, KEY_MUHENKAN},
      {0x07, 0x90, KEY_HANGEUL},
      {0x07, 0x91, KEY_HANJA},
      {0x07, 0x92, KEY_KATAKANA},
      {0x07, 0x93, KEY_HIRAGANA},
      {0x07, 0x94, KEY_ZENKAKUHANKAKU},
      {0x07, 0x9B, 0},
      {0x07, 0xA3, 0},
      {0x07, 0xB6, KEY_KPLEFTPAREN},
      {0x07, 0xB7, KEY_KPRIGHTPAREN},
      {0x07, 0xBB, 0},
      {0x07, 0xD0, 0},
      {0x07, 0xD1, 0},
      {0x07, 0xD2, 0},
      {0x07, 0xD3, 0},
      {0x07, 0xD4, 0},
      {0x07, 0xD7, KEY_KPPLUSMINUS},
      {0x07, 0xD8, 0},
      {0x07, 0xD9, 0},
      {0x07, 0xE0, KEY_LEFTCTRL},
      {0x07, 0xE1, KEY_LEFTSHIFT},
      {0x07, 0xE2, KEY_LEFTALT},
      {0x07, 0xE3, KEY_LEFTMETA},
      {0x07, 0xE4, KEY_RIGHTCTRL},
      {0x07, 0xE5, KEY_RIGHTSHIFT},
      {0x07, 0xE6, KEY_RIGHTALT},
      {0x07, 0xE7, KEY_RIGHTMETA},
      {0x0C, 0x60, KEY_INFO},
      {0x0C, 0x61, KEY_SUBTITLE},
      {0x0C, 0x6F, KEY_BRIGHTNESSUP},
      {0x0C, 0x70, KEY_BRIGHTNESSDOWN},
      {0x0C, 0x72, KEY_DISPLAYTOGGLE},
      {0x0C, 0x73, KEY_BRIGHTNESS_MIN},
      {0x0C, 0x74, KEY_BRIGHTNESS_MAX},
      {0x0C, 0x75, KEY_BRIGHTNESS_AUTO},
      {0x0C, 0x78, 0x24d},
      {0x0C, 0x79, KEY_KBDILLUMUP},
      {0x0C, 0x7A, KEY_KBDILLUMDOWN},
      {0x0C, 0x7C, KEY_KBDILLUMTOGGLE},
      {0x0C, 0x83, KEY_LAST},
      {0x0C, 0x8C, KEY_PHONE},
      {0x0C, 0x8D, KEY_PROGRAM},
      {0x0C, 0x94, KEY_EXIT},
      {0x0C, 0x9C, KEY_CHANNELUP},
      {0x0C, 0x9D, KEY_CHANNELDOWN},
      {0x0C, 0xB0, KEY_PLAY},
      {0x0C, 0xB1, KEY_PAUSECD},
      {0x0C, 0xB2, KEY_RECORD},
      {0x0C, 0xB3, KEY_FASTFORWARD},
      {0x0C, 0xB4, KEY_REWIND},
      {0x0C, 0xB5, KEY_NEXTSONG},
      {0x0C, 0xB6, KEY_PREVIOUSSONG},
      {0x0C, 0xB7, KEY_STOPCD},
      {0x0C, 0xB8, KEY_EJECTCD},
      {0x0C, 0xCD, KEY_PLAYPAUSE},
      {0x0C, 0xCF, KEY_VOICECOMMAND},
      {0x0C, 0xD8, KEY_DICTATE},
      {0x0C, 0xD9, KEY_EMOJI_PICKER},
      {0x0C, 0xE5, KEY_BASSBOOST},
      {0x0C, 0x183, KEY_CONFIG},
      {0x0C, 0x184, KEY_WORDPROCESSOR},
      {0x0C, 0x186, KEY_SPREADSHEET},
      {0x0C, 0x18A, KEY_MAIL},
      {0x0C, 0x18D, KEY_ADDRESSBOOK},
      {0x0C, 0x18E, KEY_CALENDAR},
      {0x0C, 0x192, KEY_CALC},
      {0x0C, 0x194, KEY_FILE},
      {0x0C, 0x196, KEY_WWW},
      {0x0C, 0x19C, KEY_LOGOFF},
      {0x0C, 0x19E, KEY_COFFEE},
      {0x0C, 0x19F, KEY_CONTROLPANEL},
      {0x0C, 0x1A2, KEY_APPSELECT},
      {0x0C, 0x1A7, KEY_DOCUMENTS},
      {0x0C, 0x1AB, KEY_SPELLCHECK},
      {0x0C, 0x1AE, KEY_KEYBOARD},
      {0x0C, 0x1B1, KEY_SCREENSAVER},
      {0x0C, 0x1B7, KEY_AUDIO},
      {0x0C, 0x1CB, KEY_ASSISTANT},
      {0x0C, 0x201, KEY_NEW},
      {0x0C, 0x203, KEY_CLOSE},
      {0x0C, 0x207, KEY_SAVE},
      {0x0C, 0x208, KEY_PRINT},
      {0x0C, 0x221, KEY_SEARCH},
      {0x0C, 0x223, KEY_HOMEPAGE},
      {0x0C, 0x224, KEY_BACK},
      {0x0C, 0x225, KEY_FORWARD},
      {0x0C, 0x226, KEY_STOP},
      {0x0C, 0x227, KEY_REFRESH},
      {0x0C, 0x22A, KEY_BOOKMARKS},
      {0x0C, 0x22D, KEY_ZOOMIN},
      {0x0C, 0x22E, KEY_ZOOMOUT},
      {0x0C, 0x232, KEY_FULL_SCREEN},
      {0x0C, 0x279, KEY_REDO},
      {0x0C, 0x289, KEY_REPLY},
      {0x0C, 0x28B, KEY_FORWARDMAIL},
      {0x0C, 0x28C, KEY_SEND},
      {0x0C, 0x29D, KEY_KBD_LAYOUT_NEXT},
      {0x0C, 0x29F, KEY_SCALE},
      {0x0C, 0x2A2, KEY_ALL_APPLICATIONS},
      {0x0C, 0x2D0, KEY_PRIVACY_SCREEN_TOGGLE},
  };
  ASSERT_EQ(cases.size(), keys::table().size());
  for (const auto& c : cases) {
    const keys::KeyRow* row = keys::name_of(c.page, c.id);
    ASSERT_NE(row, nullptr) << std::hex << c.page << ":" << c.id;
    EXPECT_EQ(row->linux_code, c.code) << row->name << " " << std::hex << c.id;
    if (c.code != 0) {
      EXPECT_EQ(keys::by_linux_code(c.code), row) << row->name;
    }
  }
  EXPECT_EQ(keys::by_linux_code(keys::kNoLinuxCode), nullptr);
  EXPECT_EQ(keys::by_linux_code(BTN_LEFT), nullptr);
}

TEST(KeyTable, NameOfAbsentUsagesAndCaseFreeNames) {
  EXPECT_EQ(keys::name_of(0x07, 0x03), nullptr);
  EXPECT_EQ(keys::name_of(0x07, 0x32), nullptr);
  EXPECT_EQ(keys::name_of(0x09, 0x01), nullptr);
  EXPECT_EQ(keys::name_of(0x0C, 0x2D1), nullptr);
  EXPECT_EQ(keys::name_of(0x00, 0x00), nullptr);
  EXPECT_EQ(keys::name_of(0xFFFF, 0xFFFF), nullptr);
  const keys::KeyRow* unnamed = keys::name_of(0x0C, 0x60);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_TRUE(unnamed->name.empty());

  EXPECT_EQ(keys::find_name("pagedown"), keys::name_of(0x07, 0x4E));
  EXPECT_EQ(keys::find_name("KEYBOARDLAYOUTSELECT"), keys::name_of(0x0C, 0x29D));
  EXPECT_EQ(keys::find_name(""), nullptr);
  EXPECT_EQ(keys::find_name("PageDown "), nullptr);
}
