// The line editor: what it keeps, what it replaces and where it adds.

#include "kr_store/settings/edit.hpp"

#include <gtest/gtest.h>

namespace kr_store::settings {
namespace {

TEST(SettingsEditText, OneSection) {
  const std::vector<KeyEdit> locate_off = {{"locate", "false"}};
  const std::vector<KeyEdit> remove_locate = {{"locate", std::nullopt}};
  struct Case {
    std::string text;
    std::vector<KeyEdit> edits;
    std::string want;
    std::string section = "pointer";
  };
  const Case cases[] = {
      {"", locate_off, "[pointer]\nlocate = false\n"},
      {"[pointer]\nlocate = true # ring\n", locate_off, "[pointer]\nlocate = false\n"},
      {"[pointer] # where\nlocate = true\n", locate_off, "[pointer] # where\nlocate = false\n"},
      {"[pointer]\n   locate=true\n", locate_off, "[pointer]\nlocate = false\n"},
      {"[pointer]\n\tlocate = true # a comment\n", locate_off, "[pointer]\nlocate = false\n"},
      {"[pointer]\nlocate = true\nx = 1\nlocate = true\n", locate_off,
       "[pointer]\nlocate = false\nx = 1\n"},
      {"[other]\nlocate = true\n", locate_off,
       "[other]\nlocate = true\n\n[pointer]\nlocate = false\n"},
      {"[link]\nport = 1\n", locate_off, "[link]\nport = 1\n\n[pointer]\nlocate = false\n"},
      {"[link]\nport = 1\n\n", locate_off, "[link]\nport = 1\n\n[pointer]\nlocate = false\n"},
      {"[pointer]\nx = 1\n# note\n\n[link]\nport = 1\n", locate_off,
       "[pointer]\nx = 1\n# note\nlocate = false\n\n[link]\nport = 1\n"},
      {"[pointer]\r\nlocate = true\r\nx = 1", locate_off, "[pointer]\nlocate = false\nx = 1\n"},
      {"[pointer]\nx = 1\n", remove_locate, "[pointer]\nx = 1\n"},
      {"[link]\nport = 1\n", remove_locate, "[link]\nport = 1\n\n[pointer]\n"},
      {"[pointer]\nlocate = true # gone\nx = 1\n", remove_locate, "[pointer]\nx = 1\n"},
      {"[pointer]\nlocater = 1\nlocate.x = 1\nlocate\n\"locate\" = true\n", locate_off,
       "[pointer]\nlocater = 1\nlocate.x = 1\nlocate\n\"locate\" = true\nlocate = false\n"},
      {"[pointer]\nx = 1\n\n\n", locate_off, "[pointer]\nx = 1\n\n\nlocate = false\n"},
      {"[ pointer ]\nlocate = true\n", locate_off,
       "[ pointer ]\nlocate = true\n\n[pointer]\nlocate = false\n"},
      {"[\"pointer\"]\nlocate = true\n", locate_off,
       "[\"pointer\"]\nlocate = true\n\n[pointer]\nlocate = false\n"},
      {"pointer = { locate = true }\n", locate_off,
       "pointer = { locate = true }\n\n[pointer]\nlocate = false\n"},
      {"# top\n\n[pointer]\nlocate = true\n\n# tail\n", locate_off,
       "# top\n\n[pointer]\nlocate = false\n\n# tail\n"},
      {"[keys]\npaused = [\n    \"a\",\n    \"b\",\n]\n",
       {{"paused", "[\"c\"]"}},
       "[keys]\npaused = [\"c\"]\n    \"a\",\n    \"b\",\n]\n",
       "keys"},
      {"[layout]\npause = true\n[layout.seats]\nalpha = [1, 2]\n",
       {{"push_px", "5"}, {"pause", "false"}, {"apart", std::nullopt}},
       "[layout]\npause = false\npush_px = 5\n[layout.seats]\nalpha = [1, 2]\n",
       "layout"},
      {"[pointer]\nurl = \"a#b\" # c\n", {{"url", "\"x\""}}, "[pointer]\nurl = \"x\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(edit_text(c.text, c.section, c.edits), c.want);
  }
}

TEST(SettingsEditText, SameKeyInAnotherSectionIsLeftAlone) {
  EXPECT_EQ(edit_text("[audio]\nfollow = true\n[clipboard]\nfollow = true\n", "clipboard",
                      {{"follow", "false"}}),
            "[audio]\nfollow = true\n[clipboard]\nfollow = false\n");
  EXPECT_EQ(edit_text("[audio.peers.desk]\nvolume = 3\n", "audio.peers.laptop",
                      {{"volume", "9"}, {"muted", "true"}}),
            "[audio.peers.desk]\nvolume = 3\n\n[audio.peers.laptop]\nvolume = 9\nmuted = true\n");
}

}  // namespace
}  // namespace kr_store::settings
