#include "settings/schema.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace kr_store::settings::schema {
namespace {

// The text of 1-based line `line` of `source`, without its line end.
std::string line_of(std::string_view source, std::uint32_t line) {
  std::size_t start = 0;
  for (std::uint32_t i = 1; i < line; ++i) {
    const std::size_t nl = source.find('\n', start);
    if (nl == std::string_view::npos) return {};
    start = nl + 1;
  }
  std::size_t end = source.find('\n', start);
  if (end == std::string_view::npos) end = source.size();
  std::string_view text = source.substr(start, end - start);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return std::string(text);
}

// A float as the reader's refusals show it: the shortest text that reads back, without an
// exponent, always with a decimal point when finite.
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string out(buf, r.ptr);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

}  // namespace

ReadError make_error(std::string message, std::string key_path, std::string_view source,
                     const toml::source_region& where) {
  if (where.begin.line == 0) {
    return ReadError(std::move(message), std::move(key_path), std::nullopt);
  }
  ReadError::Position at;
  at.line = where.begin.line;
  at.column = where.begin.column;
  at.width = (where.end.line == where.begin.line && where.end.column > where.begin.column)
                 ? where.end.column - where.begin.column
                 : 1;
  at.line_text = line_of(source, at.line);
  return ReadError(std::move(message), std::move(key_path), std::move(at));
}

void Ctx::fail(std::string message, const toml::source_region& where) {
  if (error_) return;
  std::string key_path;
  for (const auto& k : path_) {
    if (!key_path.empty()) key_path += '.';
    key_path += k;
  }
  error_ = make_error(std::move(message), std::move(key_path), source_, where);
}

std::string debug_text(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\0':
        out += "\\0";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

bool is_date_time(const toml::node& node) {
  return node.is_date() || node.is_time() || node.is_date_time();
}

std::string found(const toml::node& node) {
  if (const auto* b = node.as_boolean()) return fmt::format("boolean `{}`", b->get());
  if (const auto* i = node.as_integer()) return fmt::format("integer `{}`", i->get());
  if (const auto* f = node.as_floating_point()) {
    return fmt::format("floating point `{}`", float_text(f->get()));
  }
  if (const auto* s = node.as_string()) return "string " + debug_text(s->get());
  if (node.is_array()) return "sequence";
  return "map";  // a table, or a date-time
}

std::string_view type_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "float";
    case toml::node_type::boolean:
      return "boolean";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
      return "datetime";
    case toml::node_type::array:
      return "array";
    default:
      return "table";
  }
}

void refuse_type(Ctx& ctx, const toml::node& node, std::string_view expected) {
  ctx.fail(fmt::format("invalid type: {}, expected {}", found(node), expected), node.source());
}

void refuse_integer(Ctx& ctx, const toml::node& node, std::int64_t value,
                    std::string_view expected) {
  ctx.fail(fmt::format("invalid value: integer `{}`, expected {}", value, expected), node.source());
}

std::vector<std::pair<const toml::key*, const toml::node*>> in_text_order(const toml::table& t) {
  std::vector<std::pair<const toml::key*, const toml::node*>> out;
  out.reserve(t.size());
  for (const auto& [key, value] : t) out.emplace_back(&key, &value);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.first->source().begin;
    const auto& pb = b.first->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  return out;
}

std::optional<Name::Type> Name::read(const toml::node& n, Ctx& c) const {
  const auto* s = n.as_string();
  if (!s) {
    refuse_type(c, n, "a string");
    return std::nullopt;
  }
  auto name = kr_core::id::SeatName::parse(s->get());
  if (!name.ok()) {
    c.fail(name.error().message(), n.source());
    return std::nullopt;
  }
  return std::move(name).value();
}

}  // namespace kr_store::settings::schema
