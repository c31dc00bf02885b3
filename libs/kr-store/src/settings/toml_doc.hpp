#pragma once

#include <string>
#include <variant>
#include <vector>

namespace kr_store::settings::doc {

// A TOML document as the settings file writes it: tables of key lines, each value already in
// its text form, and sub-tables in the order they were added.

struct Item;

struct Table {
  std::vector<Item> items;
};

// A value written on its key's line; `text` is its TOML form.
struct Scalar {
  std::string text;
};

// An array of values: "[]", "[x]" on one line, or one element per line from two on.
struct Array {
  std::vector<std::string> elements;
};

// A non-empty array of tables, each written as a "[[name]]" element.
struct TableArray {
  std::vector<Table> elements;
};

struct Item {
  std::string key;
  std::variant<Scalar, Array, Table, TableArray> value;
};

// The text of a document whose root table is `root`: the root's key lines, then every table in
// the order its fields create it, one blank line between tables.
std::string render(const Table& root);

// The inline forms that setting changes write: "[a, b]" and "{ k = v, ... }".
std::string inline_array(const std::vector<std::string>& elements);
std::string inline_table(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace kr_store::settings::doc
