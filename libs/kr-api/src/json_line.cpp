#include "kr_api/json_line.hpp"

#include <set>
#include <utility>
#include <vector>

namespace kr_api::json {
namespace {

// Cuts `text` to at most `max` bytes without splitting a UTF-8 sequence.
std::string cut(std::string text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// Builds the value while it is parsed, refusing too deep a nesting and repeated members of
// the outermost object.
class Builder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  explicit Builder(LineOptions options) : options_(options) {}

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool b) { return put(Value(b)); }
  bool number_integer(number_integer_t v) { return put(Value(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Value(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Value(v)); }
  bool string(string_t& s) { return put(Value(std::move(s))); }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Value::object()); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    if (stack_.size() == 1 && options_.refuse_repeated_top_members) {
      if (!top_keys_.insert(k).second) return fail("duplicate field `" + k + "`");
    }
    slot_ = &(*stack_.back())[k];
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at ..." without the bracketed id
    if (auto at = what.find("] "); what.rfind("[json.exception", 0) == 0 && at != what.npos) {
      what.erase(0, at + 2);
    }
    return fail(std::move(what));
  }

  Value take() { return std::move(root_); }
  const std::string& fault() const { return fault_; }

 private:
  bool fail(std::string text) {
    if (fault_.empty()) fault_ = cut(std::move(text), kMaxFaultBytes);
    return false;
  }
  Value* place(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool put(Value v) {
    place(std::move(v));
    return true;
  }
  bool open(Value v) {
    if (stack_.size() >= kMaxDepth) return fail("recursion limit exceeded");
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  LineOptions options_;
  Value root_;
  std::vector<Value*> stack_;
  Value* slot_ = nullptr;
  std::set<std::string, std::less<>> top_keys_;
  std::string fault_;
};

}  // namespace

kr_core::Result<Value, std::string> parse_line(std::string_view text, LineOptions options) {
  Builder builder(options);
  const bool ok = Value::sax_parse(text, &builder);
  if (!ok) {
    if (!builder.fault().empty()) return kr_core::Err{builder.fault()};
    return kr_core::Err{std::string("the text is no JSON value")};
  }
  return builder.take();
}

}  // namespace kr_api::json
