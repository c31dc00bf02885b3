#include "kr_store/toml_in.hpp"

#include "kr_core/debug_text.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <sstream>

namespace kr_store::toml_in {
namespace {

using kr_core::debug_text;

bool before(const toml::source_position& a, const toml::source_position& b) {
  return a.line != b.line ? a.line < b.line : a.column < b.column;
}

}  // namespace

std::string Refusal::text() const {
  std::string out = message;
  if (!key_path.empty()) out += " for key `" + key_path + "`";
  if (at.line != 0) {
    out += " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
  }
  return out;
}

std::string Path::text() const {
  std::string out;
  for (const auto& p : parts_) out += p;
  if (!out.empty() && out[0] == '.') out.erase(0, 1);
  return out;
}

std::string found(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::boolean:
      return std::string("boolean `") + (node.as_boolean()->get() ? "true" : "false") + "`";
    case toml::node_type::integer:
      return "integer `" + std::to_string(node.as_integer()->get()) + "`";
    case toml::node_type::floating_point: {
      std::ostringstream s;
      s << node.as_floating_point()->get();
      return "floating point `" + s.str() + "`";
    }
    case toml::node_type::string:
      return "string " + debug_text(node.as_string()->get());
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::table:
      return "map";
    default:
      return "datetime";
  }
}

Refusal invalid_type(const Path& path, const toml::node& node, std::string_view expected) {
  return {"invalid type: " + found(node) + ", expected " + std::string(expected), path.text(),
          node.source().begin};
}

Refusal invalid_value(const Path& path, const toml::node& node, std::int64_t value,
                      std::string_view expected) {
  return {
      "invalid value: integer `" + std::to_string(value) + "`, expected " + std::string(expected),
      path.text(), node.source().begin};
}

Refusal custom(const Path& path, const toml::node& node, std::string message) {
  return {std::move(message), path.text(), node.source().begin};
}

Refusal missing(const Path& path, const toml::table& table, std::string_view key) {
  return {"missing field `" + std::string(key) + "`", path.text(), table.source().begin};
}

std::vector<std::pair<std::string_view, const toml::node*>> in_text_order(const toml::table& t) {
  std::vector<std::pair<std::string_view, const toml::node*>> out;
  for (const auto& [k, v] : t) out.emplace_back(k.str(), &v);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return before(a.second->source().begin, b.second->source().begin);
  });
  return out;
}

std::optional<Refusal> read_bool(const Path& path, const toml::node& node, bool& out) {
  if (const auto* b = node.as_boolean()) {
    out = b->get();
    return std::nullopt;
  }
  return invalid_type(path, node, "a boolean");
}

// An integer of the range of T, refused by the name `type` otherwise.
template <class T>
std::optional<Refusal> read_unsigned(const Path& path, const toml::node& node, T& out,
                                     std::string_view type) {
  const auto* i = node.as_integer();
  if (!i) return invalid_type(path, node, type);
  std::int64_t v = i->get();
  if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) {
    return invalid_value(path, node, v, type);
  }
  out = static_cast<T>(v);
  return std::nullopt;
}

std::optional<Refusal> read_u8(const Path& path, const toml::node& node, std::uint8_t& out) {
  return read_unsigned(path, node, out, "u8");
}

std::optional<Refusal> read_u32(const Path& path, const toml::node& node, std::uint32_t& out) {
  return read_unsigned(path, node, out, "u32");
}

std::optional<Refusal> read_u64(const Path& path, const toml::node& node, std::uint64_t& out) {
  return read_unsigned(path, node, out, "u64");
}
std::optional<Refusal> read_string(const Path& path, const toml::node& node, std::string& out) {
  const auto* s = node.as_string();
  if (!s) return invalid_type(path, node, "a string");
  out = s->get();
  return std::nullopt;
}

std::string syntax_error_text(const toml::parse_error& e) {
  return Refusal{std::string(e.description()), {}, e.source().begin}.text();
}

bool too_new(const toml::table& root) {
  const auto* v = root.get("version");
  return v && v->is_integer() && v->as_integer()->get() > 1;
}

}  // namespace kr_store::toml_in
