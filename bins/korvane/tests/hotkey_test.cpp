#include "hotkey.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "kr_test/run_korvane.hpp"

using korvane::Flavour;
using korvane::hotkey::shell_word;
using korvane::hotkey::snippet;
using korvane::hotkey::user_name;

TEST(Hotkey, ShellWords) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/usr/local/bin/korvane", "/usr/local/bin/korvane"},
      {"desk-2", "desk-2"},
      {"/home/me/My Apps/korvane", "'/home/me/My Apps/korvane'"},
      {"/opt/it's/korvane", "'/opt/it'\\''s/korvane'"},
      {"a$b", "'a$b'"},
      {"", "''"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_word(c.in), c.out) << c.in;
}

TEST(Hotkey, UserName) {
  EXPECT_EQ(user_name(std::nullopt, std::nullopt), "YOUR_USER");
  EXPECT_EQ(user_name(std::string("\xff"), std::nullopt), "YOUR_USER");
  EXPECT_EQ(user_name(std::string("bob"), std::string("alice")), "bob");
  EXPECT_EQ(user_name(std::string("root"), std::string("alice")), "alice");
  EXPECT_EQ(user_name(std::string("root"), std::nullopt), "root");
}

TEST(Hotkey, Snippets) {
  EXPECT_EQ(snippet(Flavour::Command, "/usr/bin/korvane", "desk-2", "u"),
            "/usr/bin/korvane give desk-2\n");
  EXPECT_EQ(snippet(Flavour::Command, "/home/me/My Apps/korvane", "desk-2", "u"),
            "'/home/me/My Apps/korvane' give desk-2\n");
  EXPECT_EQ(snippet(Flavour::Skhd, "/a b/korvane", "desk", "u"),
            "# ~/.config/skhd/skhdrc\n"
            "# Absolute path is required: skhd runs under launchd, whose PATH\n"
            "# excludes Homebrew and ~/.local/bin, so a bare `korvane` would\n"
            "# fail silently.\n"
            "ctrl + alt + shift - m : '/a b/korvane' give desk\n");
  EXPECT_EQ(snippet(Flavour::Autohotkey, "C:\\K\\korvane.exe", "desk", "u"),
            "#Requires AutoHotkey v2.0\n"
            "#SingleInstance Force\n"
            "\n"
            "; Ctrl+Alt+Shift+M - hand the monitor to desk.\n"
            "^!+m:: RunWait(Format('\"{1}\" give desk', \"C:\\K\\korvane.exe\"), , \"Hide\")\n");
  const std::string thd = snippet(Flavour::Triggerhappy, "/x y/korvane", "desk", "alice");
  EXPECT_EQ(snippet(Flavour::Auto, "/x y/korvane", "desk", "alice"), thd);
  EXPECT_EQ(thd.rfind("# triggerhappy setup for korvane. Run these as root.\n#\n", 0), 0u);
  for (const char* part :
       {"\n# 2. Make thd run as alice rather than nobody.\n",
        "\n#      sudo gpasswd -d alice input\n",
        "\nExecStart=/usr/sbin/thd --triggers /etc/triggerhappy/triggers.d/ \\\n"
        "    --socket /run/thd.socket --user alice --deviceglob /dev/input/event*\nUNIT\n\n",
        "\nKEY_M+KEY_LEFTCTRL+KEY_LEFTALT+KEY_LEFTSHIFT 1 '/x y/korvane' give desk\n"
        "KEY_N+KEY_LEFTCTRL+KEY_LEFTALT+KEY_LEFTSHIFT 1 '/x y/korvane' take\nTRIGGERS\n\n",
        "\n#   ps -o user= -C thd                     # prints alice\n"
        "#   sudo journalctl -u triggerhappy -f     # watch it fire\n"}) {
    EXPECT_NE(thd.find(part), std::string::npos) << part;
  }
  // 46 lines, each ended.
  EXPECT_EQ(std::count(thd.begin(), thd.end(), '\n'), 46);
}

TEST(Hotkey, TheProgramPrintsItsOwnPath) {
  const auto command = korvane_test::run_korvane({"hotkey", "desk-2", "--flavour", "command"});
  EXPECT_EQ(command.status, 0) << command.err;
  EXPECT_EQ(command.out, std::string(KORVANE_PATH) + " give desk-2\n");
  // USER is not set in the program's environment.
  const auto thd = korvane_test::run_korvane({"hotkey", "desk-2"});
  EXPECT_EQ(thd.status, 0) << thd.err;
  EXPECT_NE(thd.out.find("--user YOUR_USER --deviceglob"), std::string::npos) << thd.out;
  const auto sudo =
      korvane_test::run_korvane({"hotkey", "desk-2"}, {"USER=root", "SUDO_USER=alice"});
  EXPECT_NE(sudo.out.find("--user alice --deviceglob"), std::string::npos) << sudo.out;
}
