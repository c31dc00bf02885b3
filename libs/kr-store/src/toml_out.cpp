#include "kr_store/toml_out.hpp"

#include <cstdio>

namespace kr_store::toml_out {
namespace {

bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

}  // namespace

std::string escaped(std::string_view text, bool multi_line) {
  std::string out = multi_line ? "\"\"\"\n" : "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += multi_line ? "\n" : "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (is_control(c)) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + (multi_line ? "\"\"\"" : "\"");
}

void line(std::string& out, std::string_view k, std::string_view value) {
  out += key(k);
  out += " = ";
  out += value;
  out += '\n';
}

std::string key(std::string_view k) {
  bool bare = !k.empty();
  for (char c : k) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) bare = false;
  }
  return bare ? std::string(k) : escaped(k);
}

std::string string_value(std::string_view text) {
  bool basic = true, literal = true;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || (is_control(c) && c != '\t')) basic = false;
    if (c == '\'' || (is_control(c) && c != '\t')) literal = false;
  }
  if (basic) return "\"" + std::string(text) + "\"";
  if (literal) return "'" + std::string(text) + "'";
  return escaped(text);
}

void int_line(std::string& out, std::string_view k, std::uint32_t value) {
  line(out, k, std::to_string(value));
}

void u64_line(std::string& out, std::string_view k, std::uint64_t value) {
  line(out, k, std::to_string(value));
}

void bool_line(std::string& out, std::string_view k, bool value) {
  line(out, k, value ? "true" : "false");
}

void str_line(std::string& out, std::string_view k, std::string_view text) {
  line(out, k, string_value(text));
}

void opt_str_line(std::string& out, std::string_view k, const std::optional<std::string>& text) {
  if (text) str_line(out, k, *text);
}

}  // namespace kr_store::toml_out
