#pragma once

// Typed reading of a parsed TOML document for the paired computers, state and monitor files.
// Refusals use the wording of the well-known deserializer ("invalid type: string \"x\", expected
// u32", "missing field `id`") with the key path and the position of the refused value.

#include <toml++/toml.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kr_store::toml_in {

// One refusal: what is wrong, at which key path and where in the text.
struct Refusal {
  std::string message;
  std::string key_path;  // "peer[0].grants.keyboard"; empty for the root
  toml::source_position at{};

  // "{message} for key `{path}` at line {L} column {C}", the key part only when there is a
  // path and the position part only when it is known.
  std::string text() const;
};

// Where reading stands: the path of keys down to the current value.
class Path {
 public:
  std::string text() const;
  void push_key(std::string_view key) { parts_.emplace_back("." + std::string(key)); }
  void push_index(std::size_t i) { parts_.emplace_back("[" + std::to_string(i) + "]"); }
  void pop() { parts_.pop_back(); }

 private:
  std::vector<std::string> parts_;
};

// What the file holds, as a refusal names it: "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map" or "datetime".
std::string found(const toml::node& node);

Refusal invalid_type(const Path& path, const toml::node& node, std::string_view expected);
Refusal invalid_value(const Path& path, const toml::node& node, std::int64_t value,
                      std::string_view expected);
Refusal custom(const Path& path, const toml::node& node, std::string message);
// A required key that is absent from `table`.
Refusal missing(const Path& path, const toml::table& table, std::string_view key);

// The table's entries in the order they stand in the text (toml++ keeps them sorted by key).
std::vector<std::pair<std::string_view, const toml::node*>> in_text_order(const toml::table& t);

// Typed values; a refusal when the node has another type or its value is out of range.
std::optional<Refusal> read_bool(const Path& path, const toml::node& node, bool& out);
std::optional<Refusal> read_u8(const Path& path, const toml::node& node, std::uint8_t& out);
std::optional<Refusal> read_u32(const Path& path, const toml::node& node, std::uint32_t& out);
std::optional<Refusal> read_u64(const Path& path, const toml::node& node, std::uint64_t& out);
std::optional<Refusal> read_string(const Path& path, const toml::node& node, std::string& out);

// The text of a TOML syntax error: the parser's description and its line and column.
std::string syntax_error_text(const toml::parse_error& e);

// The root's `version` when it is an integer above 1: the file is from a newer version.
bool too_new(const toml::table& root);

// How a file's text read: from a newer version (`too_new`), or not at all (`damage`, why), or
// else whole.
struct TextVerdict {
  bool too_new = false;
  std::optional<std::string> damage;
};

// Parses a file's text and, unless it is from a newer version, hands the document to
// `read_root`, which answers why it does not read, or none.
template <class ReadRoot>
TextVerdict read_document(std::string_view text, ReadRoot&& read_root) {
  TextVerdict out;
  try {
    const toml::table doc = toml::parse(text);
    if (too_new(doc)) {
      out.too_new = true;
    } else {
      out.damage = read_root(doc);
    }
  } catch (const toml::parse_error& e) {
    out.damage = syntax_error_text(e);
  }
  return out;
}

}  // namespace kr_store::toml_in
