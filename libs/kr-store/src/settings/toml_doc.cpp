#include "settings/toml_doc.hpp"

#include "kr_store/toml_out.hpp"

namespace kr_store::settings::doc {
namespace {

bool is_key_line(const Item& item) {
  return std::holds_alternative<Scalar>(item.value) || std::holds_alternative<Array>(item.value);
}

std::string array_text(const Array& a) {
  if (a.elements.size() < 2) {
    return inline_array(a.elements);
  }
  std::string out = "[\n";
  for (const auto& e : a.elements) {
    out += "    " + e + ",\n";
  }
  out += "]";
  return out;
}

class Renderer {
 public:
  std::string take() { return std::move(out_); }

  void root(const Table& t) {
    write_keys(t);
    write_subtables({}, t);
  }

 private:
  void write_keys(const Table& t) {
    for (const auto& item : t.items) {
      if (const auto* s = std::get_if<Scalar>(&item.value)) {
        out_ += toml_out::key(item.key) + " = " + s->text + "\n";
      } else if (const auto* a = std::get_if<Array>(&item.value)) {
        out_ += toml_out::key(item.key) + " = " + array_text(*a) + "\n";
      }
    }
  }

  void write_subtables(const std::string& name, const Table& t) {
    for (const auto& item : t.items) {
      const std::string child =
          name.empty() ? toml_out::key(item.key) : name + "." + toml_out::key(item.key);
      if (const auto* sub = std::get_if<Table>(&item.value)) {
        table(child, *sub, false);
      } else if (const auto* arr = std::get_if<TableArray>(&item.value)) {
        for (const auto& element : arr->elements) {
          table(child, element, true);
        }
      }
    }
  }

  void table(const std::string& name, const Table& t, bool array_element) {
    bool has_keys = false;
    bool has_subtables = false;
    for (const auto& item : t.items) {
      (is_key_line(item) ? has_keys : has_subtables) = true;
    }
    // A table holding nothing but sub-tables is named by them and not written itself.
    if (array_element || has_keys || !has_subtables) {
      if (!out_.empty()) out_ += "\n";
      out_ += array_element ? "[[" + name + "]]\n" : "[" + name + "]\n";
      write_keys(t);
    }
    write_subtables(name, t);
  }

  std::string out_;
};

}  // namespace

std::string render(const Table& root) {
  Renderer r;
  r.root(root);
  return r.take();
}

std::string inline_array(const std::vector<std::string>& elements) {
  std::string out = "[";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out += ", ";
    out += elements[i];
  }
  out += "]";
  return out;
}

std::string inline_table(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out = "{ ";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += ", ";
    out += toml_out::key(pairs[i].first) + " = " + pairs[i].second;
  }
  out += " }";
  return out;
}

}  // namespace kr_store::settings::doc
