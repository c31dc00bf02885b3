#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// TOML line writers: each appends one "key = value" line, ended by a line feed, to a text
// being composed. Appending to a string cannot fail, so they return nothing.
namespace kr_store::toml_out {

// A key bare when it is only ASCII letters, digits, "_" and "-"; otherwise quoted.
std::string key(std::string_view key);
// A text as a TOML string that reads back as the same text: a basic string when nothing in it
// needs escaping, else a literal string when it can hold it, else an escaped basic string.
std::string string_value(std::string_view text);
// An escaped basic string, which holds any text; multi-line, its line feeds kept, when asked.
std::string escaped(std::string_view text, bool multi_line = false);

// A line of a value already in its TOML form.
void line(std::string& out, std::string_view key, std::string_view value);

void int_line(std::string& out, std::string_view key, std::uint32_t value);
void u64_line(std::string& out, std::string_view key, std::uint64_t value);
void bool_line(std::string& out, std::string_view key, bool value);
void str_line(std::string& out, std::string_view key, std::string_view text);
// Nothing at all when the text is absent.
void opt_str_line(std::string& out, std::string_view key, const std::optional<std::string>& text);

}  // namespace kr_store::toml_out
