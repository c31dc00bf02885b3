#pragma once

#include <string>
#include <string_view>

namespace korvane::render {

// `text` with every control and invisible formatting character replaced by one space, so a
// text from elsewhere cannot move the cursor, recolour or reorder the terminal. An invalid
// UTF-8 sequence becomes U+FFFD.
std::string clean(std::string_view text);

// The cleaned lines of `text`, each without its trailing white space, joined by line feeds.
std::string clean_lines(std::string_view text);

// `text` as a quoted literal: in double quotes, a backslash or double quote after a backslash,
// line feed, carriage return and tab as \n, \r and \t, every other control or invisible
// character as \u{hex}, an invalid UTF-8 sequence as U+FFFD.
std::string quoted(std::string_view text);

}  // namespace korvane::render
