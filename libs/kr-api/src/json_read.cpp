#include "kr_api/json_read.hpp"

#include <charconv>

namespace kr_api::json {
std::string float_text(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

std::string found(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Value::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Value::value_t::number_float:
      return "floating point `" + float_text(v.get<double>()) + "`";
    case Value::value_t::string:
      return "string " + v.dump(-1, ' ', false, Value::error_handler_t::replace);
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Value& v, std::string_view expected) {
  return "invalid type: " + found(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const Value& v, std::string_view expected) {
  return "invalid value: " + found(v) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string unknown_variant(std::string_view word, const std::string_view* words, std::size_t n) {
  std::string text = "unknown variant `" + std::string(word) + "`, expected ";
  if (n == 2) return text + "`" + std::string(words[0]) + "` or `" + std::string(words[1]) + "`";
  text += "one of ";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) text += ", ";
    text += "`" + std::string(words[i]) + "`";
  }
  return text;
}

}  // namespace kr_api::json
