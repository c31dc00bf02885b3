#pragma once

// Copying and pasting on an X server the way a program does, with xclip.

#include <chrono>
#include <string>
#include <thread>

#include "kr_test/xvfb.hpp"

namespace korvaned::engine::testing {

// Waits until pasting on `display` gives `want`, for at most `limit`; gives what was pasted last.
inline std::string xclip_paste_until(const std::string& display, const std::string& want,
                                     std::chrono::steady_clock::duration limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::string pasted =
        kr_input::testing::run({"xclip", "-selection", "clipboard", "-o"}, display).out;
    if (pasted == want || std::chrono::steady_clock::now() >= until) return pasted;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Copies `text` on `display`: xclip owns the clipboard from then on. xclip's first process may
// end before the X server has heard its second one take the clipboard, so this waits until
// pasting there gives the text.
inline bool xclip_copy(const std::string& display, const std::string& text,
                       std::chrono::steady_clock::duration limit) {
  const auto copied = kr_input::testing::run(
      {"sh", "-c", "printf '%s' \"$0\" | xclip -selection clipboard -i >/dev/null 2>&1", text},
      display);
  return copied.status == 0 && xclip_paste_until(display, text, limit) == text;
}

}  // namespace korvaned::engine::testing
