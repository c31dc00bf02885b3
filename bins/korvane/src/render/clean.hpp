#pragma once

#include <cstddef>
#include <optional>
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

// A computer's cleaned name, with its cleaned alias in parentheses when it has one.
std::string seat_label(std::string_view name, const std::optional<std::string>& alias);

// Appends `item` to the list text `list`, after ", " unless it is the first.
void append_item(std::string& list, std::string_view item);

// Only the ASCII digits of `text`, in order.
std::string digits(std::string_view text);

// `text` without the Unicode white space at either end; nothing else changes.
std::string_view trim(std::string_view text);

// The number of characters of the valid UTF-8 text `text`.
std::size_t char_count(std::string_view text);

}  // namespace korvane::render
