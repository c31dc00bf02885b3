#include "hotkey.hpp"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "kr_api/utf8.hpp"

namespace korvane::hotkey {
namespace {

// What `auto` stands for on this system.
constexpr Flavour kAutoFlavour = Flavour::Triggerhappy;

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string triggerhappy(std::string_view exe, std::string_view peer, std::string_view user) {
  const std::string u(user);
  const std::string command = shell_word(exe);
  return "# triggerhappy setup for korvane. Run these as root.\n"
         "#\n"
         "# 1. Install triggerhappy. Its daemon, thd, reads every keystroke on\n"
         "#    every keyboard, below the display server, so the hotkey is meant\n"
         "#    to work alike on a console, under X11 and under Wayland.\n"
         "sudo apt install -y triggerhappy\n"
         "\n"
         "# 2. Make thd run as " +
         u +
         " rather than nobody.\n"
         "#    Without this the hotkey fires and the command silently does\n"
         "#    nothing: nobody cannot read " +
         u +
         "'s config or /dev/i2c-*.\n"
         "#    thd opens the keyboards before it switches user, so " +
         u +
         "\n"
         "#    needs no access to /dev/input. An earlier korvane setup put\n"
         "#    " +
         u + " in the input group, which lets every program " + u +
         " runs\n"
         "#    read every keyboard. If yours did, take that back, then log in\n"
         "#    again:\n"
         "#      sudo gpasswd -d " +
         u +
         " input\n"
         "#    Editing /etc/default/triggerhappy will NOT work; systemd does not\n"
         "#    source it.\n"
         "sudo install -d /etc/systemd/system/triggerhappy.service.d\n"
         "sudo tee /etc/systemd/system/triggerhappy.service.d/user.conf >/dev/null <<'UNIT'\n"
         "[Service]\n"
         "ExecStart=\n"
         "ExecStart=/usr/sbin/thd --triggers /etc/triggerhappy/triggers.d/ \\\n"
         "    --socket /run/thd.socket --user " +
         u +
         " --deviceglob /dev/input/event*\n"
         "UNIT\n"
         "\n"
         "# 3. The bindings. Each line is the key that fires, then + and each\n"
         "#    key that must be held with it, then the value, then the command.\n"
         "#    So M or N comes first: written last, the line would fire only\n"
         "#    when left Ctrl was pressed after the other three.\n"
         "#    Value 1 means key press (0 is release, 2 is autorepeat).\n"
         "#    The absolute path is required: thd's environment has no useful PATH.\n"
         "sudo tee /etc/triggerhappy/triggers.d/korvane.conf >/dev/null <<'TRIGGERS'\n"
         "KEY_M+KEY_LEFTCTRL+KEY_LEFTALT+KEY_LEFTSHIFT 1 " +
         command + " give " + shell_word(peer) +
         "\n"
         "KEY_N+KEY_LEFTCTRL+KEY_LEFTALT+KEY_LEFTSHIFT 1 " +
         command +
         " take\n"
         "TRIGGERS\n"
         "\n"
         "# 4. Apply. Installing the package already started thd as nobody,\n"
         "#    and enabling a running service does not restart it.\n"
         "sudo systemctl daemon-reload\n"
         "sudo systemctl enable triggerhappy.service\n"
         "sudo systemctl restart triggerhappy.service\n"
         "\n"
         "# Then check:\n"
         "#   ps -o user= -C thd                     # prints " +
         u +
         "\n"
         "#   sudo journalctl -u triggerhappy -f     # watch it fire\n";
}

}  // namespace

std::string shell_word(std::string_view text) {
  constexpr std::string_view kPlain =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_@%+=:,./-";
  if (!text.empty() && text.find_first_not_of(kPlain) == std::string_view::npos) {
    return std::string(text);
  }
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

std::string user_name(const std::optional<std::string>& user,
                      const std::optional<std::string>& sudo_user) {
  if (!user || !kr_api::is_utf8(*user)) return std::string(kUserPlaceholder);
  if (*user == "root" && sudo_user) return *sudo_user;
  return *user;
}

std::string snippet(Flavour flavour, std::string_view exe, std::string_view peer,
                    std::string_view user) {
  const std::string e(exe);
  const std::string p(peer);
  switch (flavour) {
    case Flavour::Skhd:
      return "# ~/.config/skhd/skhdrc\n"
             "# Absolute path is required: skhd runs under launchd, whose PATH\n"
             "# excludes Homebrew and ~/.local/bin, so a bare `korvane` would\n"
             "# fail silently.\n"
             "ctrl + alt + shift - m : " +
             shell_word(exe) + " give " + shell_word(peer) + "\n";
    case Flavour::Autohotkey:
      return "#Requires AutoHotkey v2.0\n"
             "#SingleInstance Force\n"
             "\n"
             "; Ctrl+Alt+Shift+M - hand the monitor to " +
             p +
             ".\n"
             "^!+m:: RunWait(Format('\"{1}\" give " +
             p + "', \"" + e + "\"), , \"Hide\")\n";
    case Flavour::Command:
      return shell_word(exe) + " give " + shell_word(peer) + "\n";
    case Flavour::Triggerhappy:
      return triggerhappy(exe, peer, user);
    case Flavour::Auto:
      break;
  }
  return snippet(kAutoFlavour, exe, peer, user);
}

Outcome run(const cmd::Hotkey& c) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{"cannot determine this binary's own path", {ec.message()}};
  const std::string user = user_name(env("USER"), env("SUDO_USER"));
  std::cout << snippet(c.flavour, exe.string(), c.peer, user) << std::flush;
  return std::nullopt;
}

}  // namespace korvane::hotkey
