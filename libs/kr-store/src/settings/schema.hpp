#pragma once

// The typed readers and writers of the settings file, driven by a description of each record
// as data: its name and its fields in declaration order, each a key, a member and a value kind.
// Reading follows the rules every section shares: keys matched exactly, unknown keys skipped,
// absent keys defaulted, a record also readable from an array of its values in field order, and
// the first refused value failing the whole text with its key path and position. Writing turns
// a record into the tables of the file's fixed layout.

#include <toml++/toml.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kr_core/id.hpp"
#include "kr_store/settings/read_error.hpp"
#include "kr_store/toml_out.hpp"
#include "settings/toml_doc.hpp"

namespace kr_store::settings::schema {

// Where reading stands: the keys from the root down to the current value, and the first
// refusal.
class Ctx {
 public:
  explicit Ctx(std::string_view source) : source_(source) {}

  void push(std::string_view key) { path_.emplace_back(key); }
  void pop() { path_.pop_back(); }

  // Records a refusal of the value at `where` under the current key path.
  void fail(std::string message, const toml::source_region& where);
  bool failed() const { return error_.has_value(); }
  ReadError take_error() { return std::move(*error_); }

 private:
  std::string_view source_;
  std::vector<std::string> path_;
  std::optional<ReadError> error_;
};

// Puts one key on the path for as long as it lives.
class KeyScope {
 public:
  KeyScope(Ctx& ctx, std::string_view key) : ctx_(ctx) { ctx_.push(key); }
  ~KeyScope() { ctx_.pop(); }
  KeyScope(const KeyScope&) = delete;
  KeyScope& operator=(const KeyScope&) = delete;

 private:
  Ctx& ctx_;
};

// A ReadError at `where` in `source`, the line of text included.
ReadError make_error(std::string message, std::string key_path, std::string_view source,
                     const toml::source_region& where);

// What the file holds, as a refusal names it: "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence" or "map".
std::string found(const toml::node& node);
// The TOML type's own name: "string", "integer", "float", "boolean", "datetime", "array",
// "table".
std::string_view type_name(const toml::node& node);
// A text in double quotes with quotes, backslashes and control characters escaped.
std::string debug_text(std::string_view text);

void refuse_type(Ctx& ctx, const toml::node& node, std::string_view expected);
void refuse_integer(Ctx& ctx, const toml::node& node, std::int64_t value,
                    std::string_view expected);

bool is_date_time(const toml::node& node);

// The entries of a table in the order they stand in the text.
std::vector<std::pair<const toml::key*, const toml::node*>> in_text_order(const toml::table& t);

// What a kind writes for one value: a key line (scalar or array), a table, or an array of
// tables; nothing for an absent optional value.
using Out = std::variant<doc::Scalar, doc::Array, doc::Table, doc::TableArray>;

// ---- Value kinds. Each has `Type`, `read` (nullopt after a refusal recorded in the context)
// and `write`; kinds whose values fit in an array element also have `text`.

struct Bool {
  using Type = bool;
  std::optional<bool> read(const toml::node& n, Ctx& c) const {
    if (const auto* v = n.as_boolean()) return v->get();
    refuse_type(c, n, "a boolean");
    return std::nullopt;
  }
  std::string text(bool v) const { return v ? "true" : "false"; }
  std::optional<Out> write(bool v) const { return doc::Scalar{text(v)}; }
};

// An integer of the range of T; refusals name T as "u8", "u16", "u32", "u64" or "i32".
template <class T>
struct Int {
  using Type = T;
  static constexpr std::string_view expected() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  }
  std::optional<T> read(const toml::node& n, Ctx& c) const {
    const auto* v = n.as_integer();
    if (!v) {
      refuse_type(c, n, expected());
      return std::nullopt;
    }
    const std::int64_t x = v->get();
    bool in_range;
    if constexpr (std::is_signed_v<T>) {
      in_range = x >= std::numeric_limits<T>::min() && x <= std::numeric_limits<T>::max();
    } else {
      in_range = x >= 0 && static_cast<std::uint64_t>(x) <= std::numeric_limits<T>::max();
    }
    if (!in_range) {
      refuse_integer(c, n, x, expected());
      return std::nullopt;
    }
    return static_cast<T>(x);
  }
  std::string text(T v) const { return std::to_string(v); }
  std::optional<Out> write(T v) const { return doc::Scalar{text(v)}; }
};

struct Text {
  using Type = std::string;
  std::optional<std::string> read(const toml::node& n, Ctx& c) const {
    if (const auto* v = n.as_string()) return v->get();
    refuse_type(c, n, "a string");
    return std::nullopt;
  }
  std::string text(const std::string& v) const { return toml_out::string_value(v); }
  std::optional<Out> write(const std::string& v) const { return doc::Scalar{text(v)}; }
};

// A seat name; an invalid one is refused with the seat-name sentence.
struct Name {
  using Type = kr_core::id::SeatName;
  std::optional<Type> read(const toml::node& n, Ctx& c) const;
  std::string text(const Type& v) const { return toml_out::string_value(v.view()); }
  std::optional<Out> write(const Type& v) const { return doc::Scalar{text(v)}; }
};

// An optional value: absent when the key is absent, and then not written.
template <class K>
struct Opt {
  using Type = std::optional<typename K::Type>;
  K kind{};
  std::optional<Type> read(const toml::node& n, Ctx& c) const {
    auto v = kind.read(n, c);
    if (!v) return std::nullopt;
    return Type(std::move(*v));
  }
  std::optional<Out> write(const Type& v) const {
    if (!v) return std::nullopt;
    return kind.write(*v);
  }
};

// A list of values in the order written (or, with a set, ordered and each once).
template <class K, class Container = std::vector<typename K::Type>>
struct Seq {
  using Type = Container;
  K kind{};
  std::optional<Type> read(const toml::node& n, Ctx& c) const {
    const auto* a = n.as_array();
    if (!a) {
      refuse_type(c, n, "a sequence");
      return std::nullopt;
    }
    Type out;
    for (const auto& element : *a) {
      auto v = kind.read(element, c);
      if (!v) return std::nullopt;
      if constexpr (requires { out.push_back(std::move(*v)); }) {
        out.push_back(std::move(*v));
      } else {
        out.insert(std::move(*v));
      }
    }
    return out;
  }
  std::optional<Out> write(const Type& v) const {
    doc::Array a;
    for (const auto& e : v) a.elements.push_back(kind.text(e));
    return a;
  }
};

template <class K>
using NameSet = Seq<K, std::set<typename K::Type>>;

// Two values of kind K from an array of at least two (further elements are ignored), kept as
// the members A and B of T.
template <class K, class T, auto A, auto B>
struct Pair {
  using Type = T;
  K kind{};
  std::optional<Type> read(const toml::node& n, Ctx& c) const {
    const auto* a = n.as_array();
    if (!a) {
      refuse_type(c, n, "an array of length 2");
      return std::nullopt;
    }
    if (a->size() < 2) {
      c.fail("invalid length " + std::to_string(a->size()) + ", expected an array of length 2",
             n.source());
      return std::nullopt;
    }
    auto first = kind.read(*a->get(0), c);
    if (!first) return std::nullopt;
    auto second = kind.read(*a->get(1), c);
    if (!second) return std::nullopt;
    Type out{};
    out.*A = *first;
    out.*B = *second;
    return out;
  }
  std::optional<Out> write(const Type& v) const {
    return doc::Array{{kind.text(v.*A), kind.text(v.*B)}};
  }
};

// A table keyed by seat names: each key must be a seat name (refused at the key, with the
// map's own path), each value read by K under the path of its key.
template <class K>
struct NameMap {
  using Type = std::map<kr_core::id::SeatName, typename K::Type>;
  K kind{};
  std::optional<Type> read(const toml::node& n, Ctx& c) const {
    Type out;
    if (is_date_time(n)) return out;
    const auto* t = n.as_table();
    if (!t) {
      refuse_type(c, n, "a map");
      return std::nullopt;
    }
    for (const auto& [key, value] : in_text_order(*t)) {
      auto name = kr_core::id::SeatName::parse(key->str());
      if (!name.ok()) {
        c.fail(name.error().message(), key->source());
        return std::nullopt;
      }
      KeyScope scope(c, key->str());
      auto v = kind.read(*value, c);
      if (!v) return std::nullopt;
      out.emplace(std::move(name).value(), std::move(*v));
    }
    return out;
  }
  std::optional<Out> write(const Type& v) const {
    doc::Table t;
    for (const auto& [name, value] : v) {
      if (auto o = kind.write(value)) t.items.push_back({name.str(), std::move(*o)});
    }
    return t;
  }
};

// An enumeration read from its word, or from a table with one entry naming it whose value is
// empty. `Words` gives `from_word`, `word` and `expected` (the list of words as refusals name
// it).
template <class Words>
struct Enum {
  using Type = typename Words::Type;
  std::optional<Type> read(const toml::node& n, Ctx& c) const {
    if (const auto* s = n.as_string()) return variant(s->get(), n, c);
    if (const auto* t = n.as_table()) {
      if (t->empty()) {
        c.fail("wanted exactly 1 element, found 0 elements", n.source());
        return std::nullopt;
      }
      if (t->size() > 1) {
        c.fail("wanted exactly 1 element, more than 1 element", n.source());
        return std::nullopt;
      }
      const auto entry = t->begin();
      const toml::node& value = entry->second;
      auto v = variant(entry->first.str(), n, c);
      if (!v) return std::nullopt;
      if (const auto* inner = value.as_table()) {
        if (!inner->empty()) {
          c.fail("expected empty table", value.source());
          return std::nullopt;
        }
      } else if (const auto* inner_array = value.as_array()) {
        if (!inner_array->empty()) {
          c.fail("expected empty array", value.source());
          return std::nullopt;
        }
      } else {
        c.fail("expected table, found " + std::string(type_name(value)), value.source());
        return std::nullopt;
      }
      return v;
    }
    c.fail("wanted string or table", n.source());
    return std::nullopt;
  }
  std::string text(Type v) const { return toml_out::string_value(Words::word(v)); }
  std::optional<Out> write(Type v) const { return doc::Scalar{text(v)}; }

 private:
  std::optional<Type> variant(std::string_view word, const toml::node& n, Ctx& c) const {
    if (auto v = Words::from_word(word)) return v;
    c.fail("unknown variant `" + std::string(word) + "`, expected " + Words::expected(),
           n.source());
    return std::nullopt;
  }
};

// ---- Records.

template <class R, class K, bool Required = false>
struct Field {
  using Record = R;
  using Kind = K;
  using Value = typename K::Type;
  static constexpr bool kRequired = Required;
  std::string_view name;
  Value R::*member;
  K kind{};
};

template <class R, class K>
constexpr Field<R, K> field(std::string_view name, typename K::Type R::*member, K kind = {}) {
  return {name, member, kind};
}
template <class R, class K>
constexpr Field<R, K, true> required(std::string_view name, typename K::Type R::*member,
                                     K kind = {}) {
  return {name, member, kind};
}

// Each record type describes itself by a specialisation with `name` (as refusals name it,
// without "struct ") and `fields()`, a tuple of fields in declaration order.
template <class R>
struct Schema;

template <std::size_t N, class Fn>
constexpr void for_each_index(Fn&& fn) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (fn(std::integral_constant<std::size_t, I>{}), ...);
  }
  (std::make_index_sequence<N>{});
}

template <class R>
struct Record {
  using Type = R;

  std::optional<R> read(const toml::node& n, Ctx& c) const {
    const auto& fields = Schema<R>::fields();
    constexpr std::size_t kCount = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
    Staged<std::remove_cvref_t<decltype(fields)>> staged;

    if (const auto* t = n.as_table()) {
      for (const auto& entry : in_text_order(*t)) {
        // Named, not bound, so that the lambda may use them under every compiler.
        const auto& key = entry.first;
        const auto& value = entry.second;
        bool ok = true;
        for_each_index<kCount>([&](auto i) {
          const auto& f = std::get<i>(fields);
          if (!ok || f.name != key->str()) return;
          KeyScope scope(c, f.name);
          auto v = f.kind.read(*value, c);
          if (v) {
            std::get<i>(staged) = std::move(*v);
          } else {
            ok = false;
          }
        });
        if (!ok) return std::nullopt;
      }
      return finish(fields, staged, n, c, std::nullopt);
    }
    if (const auto* a = n.as_array()) {
      bool ok = true;
      for_each_index<kCount>([&](auto i) {
        if (!ok || i >= a->size()) return;
        auto v = std::get<i>(fields).kind.read(*a->get(i), c);
        if (v) {
          std::get<i>(staged) = std::move(*v);
        } else {
          ok = false;
        }
      });
      if (!ok) return std::nullopt;
      return finish(fields, staged, n, c, a->size());
    }
    // A date-time in place of a record reads as an empty table.
    if (is_date_time(n)) return finish(fields, staged, n, c, std::nullopt);
    refuse_type(c, n, "struct " + std::string(Schema<R>::name));
    return std::nullopt;
  }

  std::optional<Out> write(const R& r) const {
    doc::Table t;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if (auto o = f.kind.write(r.*(f.member))) {
                  t.items.push_back({std::string(f.name), std::move(*o)});
                }
              }(),
              ...);
        },
        Schema<R>::fields());
    return t;
  }

 private:
  template <class Tuple>
  struct StagedOf;
  template <class... F>
  struct StagedOf<std::tuple<F...>> {
    using type = std::tuple<std::optional<typename F::Value>...>;
  };
  template <class Tuple>
  using Staged = typename StagedOf<Tuple>::type;

  // Checks the required fields and builds the record; `positional` is the element count when
  // the record was read from an array.
  template <class Fields, class S>
  std::optional<R> finish(const Fields& fields, S& staged, const toml::node& n, Ctx& c,
                          std::optional<std::size_t> positional) const {
    constexpr std::size_t kCount = std::tuple_size_v<Fields>;
    std::optional<std::string_view> missing;
    for_each_index<kCount>([&](auto i) {
      using F = std::tuple_element_t<i, Fields>;
      if (F::kRequired && !missing && !std::get<i>(staged)) missing = std::get<i>(fields).name;
    });
    if (missing) {
      if (positional) {
        c.fail("invalid length " + std::to_string(*positional) + ", expected struct " +
                   std::string(Schema<R>::name) + " with " + std::to_string(kCount) + " elements",
               n.source());
      } else {
        c.fail("missing field `" + std::string(*missing) + "`", n.source());
      }
      return std::nullopt;
    }
    if constexpr (std::is_default_constructible_v<R>) {
      R r{};
      for_each_index<kCount>([&](auto i) {
        auto& slot = std::get<i>(staged);
        if (slot) r.*(std::get<i>(fields).member) = std::move(*slot);
      });
      return r;
    } else {
      // Records with required fields are aggregates whose members are the fields in order.
      return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return R{take<std::tuple_element_t<I, Fields>>(std::get<I>(staged))...};
      }
      (std::make_index_sequence<kCount>{});
    }
  }

  template <class F>
  static typename F::Value take(std::optional<typename F::Value>& slot) {
    if constexpr (F::kRequired) {
      return std::move(*slot);
    } else {
      return slot ? std::move(*slot) : typename F::Value{};
    }
  }
};

// A list of records: "[]" when empty, else an array of tables.
template <class R>
struct RecordList {
  using Type = std::vector<R>;
  Record<R> kind{};
  std::optional<Type> read(const toml::node& n, Ctx& c) const {
    const auto* a = n.as_array();
    if (!a) {
      refuse_type(c, n, "a sequence");
      return std::nullopt;
    }
    Type out;
    for (const auto& element : *a) {
      auto v = kind.read(element, c);
      if (!v) return std::nullopt;
      out.push_back(std::move(*v));
    }
    return out;
  }
  std::optional<Out> write(const Type& v) const {
    if (v.empty()) return doc::Array{};
    doc::TableArray arr;
    for (const auto& r : v) {
      arr.elements.push_back(std::get<doc::Table>(*kind.write(r)));
    }
    return arr;
  }
};

}  // namespace kr_store::settings::schema
