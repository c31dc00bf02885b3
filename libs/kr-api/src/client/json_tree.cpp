#include "kr_api/client/json_tree.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "kr_api/utf8.hpp"

namespace kr_api::client::json {
namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  kr_core::Result<Node, SyntaxFault> run() {
    Node root;
    skip_white();
    if (!value(root, 0)) return kr_core::Err{fault_};
    skip_white();
    if (i_ < s_.size()) {
      fail("trailing characters");
      return kr_core::Err{fault_};
    }
    return root;
  }

 private:
  bool fail(std::string reason) {
    fault_ = SyntaxFault{std::move(reason), i_};
    return false;
  }
  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }
  void skip_white() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      ++i_;
    }
  }

  bool value(Node& out, std::size_t depth) {
    if (at_end()) return fail("EOF while parsing a value");
    switch (peek()) {
      case 'n':
        return word("null", out, Node::Type::null, false);
      case 't':
        return word("true", out, Node::Type::boolean, true);
      case 'f':
        return word("false", out, Node::Type::boolean, false);
      case '"':
        out.type = Node::Type::string;
        ++i_;
        if (!string(out.text)) return false;
        out.end = i_;
        return true;
      case '[':
        return array(out, depth + 1);
      case '{':
        return object(out, depth + 1);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number(out);
        return fail("expected value");
    }
  }

  bool word(std::string_view w, Node& out, Node::Type type, bool flag) {
    for (char c : w) {
      if (at_end()) return fail("EOF while parsing a value");
      if (peek() != c) return fail("expected ident");
      ++i_;
    }
    out.type = type;
    out.flag = flag;
    out.end = i_;
    return true;
  }

  bool digits() {
    if (at_end() || peek() < '0' || peek() > '9') {
      if (at_end()) return fail("EOF while parsing a value");
      return fail("invalid number");
    }
    while (!at_end() && peek() >= '0' && peek() <= '9') ++i_;
    return true;
  }

  bool number(Node& out) {
    const std::size_t start = i_;
    const bool negative = peek() == '-';
    if (negative) ++i_;
    if (at_end()) return fail("EOF while parsing a value");
    if (peek() == '0') {
      ++i_;
      if (!at_end() && peek() >= '0' && peek() <= '9') return fail("invalid number");
    } else if (!digits()) {
      return false;
    }
    bool integral = true;
    if (!at_end() && peek() == '.') {
      integral = false;
      ++i_;
      if (!digits()) return false;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      ++i_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++i_;
      if (!digits()) return false;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + i_;
    out.end = i_;
    if (integral) {
      if (negative) {
        std::int64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc{}) {
          out.type = v == 0 ? Node::Type::unsigned_int : Node::Type::negative_int;
          out.negative_value = v;
          out.unsigned_value = 0;
          return true;
        }
      } else {
        std::uint64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc{}) {
          out.type = Node::Type::unsigned_int;
          out.unsigned_value = v;
          return true;
        }
      }
    }
    // A fraction, an exponent or an integer beyond 64 bits is read as a floating-point number.
    const std::string copy(first, last);
    const double d = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(d)) return fail("number out of range");
    out.type = Node::Type::floating;
    out.floating_value = d;
    return true;
  }

  bool hex4(std::uint32_t& v) {
    v = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return fail("EOF while parsing a string");
      const char c = peek();
      std::uint32_t d = 0;
      if (c >= '0' && c <= '9') {
        d = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return fail("invalid escape");
      }
      v = v * 16 + d;
      ++i_;
    }
    return true;
  }

  static void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool escape(std::string& out) {
    if (at_end()) return fail("EOF while parsing a string");
    const char c = peek();
    ++i_;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        --i_;
        return fail("invalid escape");
    }
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("invalid unicode code point");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (s_.substr(i_, 2) != "\\u") {
        if (i_ + 2 > s_.size()) return fail("unexpected end of hex escape");
        return fail("lone leading surrogate in hex escape");
      }
      i_ += 2;
      std::uint32_t low = 0;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("invalid unicode code point");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    put_utf8(out, cp);
    return true;
  }

  bool string(std::string& out) {
    for (;;) {
      if (at_end()) return fail("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c == '\\') {
        ++i_;
        if (!escape(out)) return false;
        continue;
      }
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++i_;
        continue;
      }
      std::size_t bad = 0;
      const std::size_t n = utf8_sequence(s_.substr(i_), bad);
      if (n == 0) return fail("invalid unicode code point");
      out.append(s_.substr(i_, n));
      i_ += n;
    }
  }

  bool array(Node& out, std::size_t depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    out.type = Node::Type::array;
    ++i_;
    skip_white();
    if (!at_end() && peek() == ']') {
      ++i_;
      out.end = i_;
      return true;
    }
    for (;;) {
      Node item;
      if (!value(item, depth)) return false;
      out.items.push_back(std::move(item));
      skip_white();
      if (at_end()) return fail("EOF while parsing a list");
      if (peek() == ']') {
        ++i_;
        out.end = i_;
        return true;
      }
      if (peek() != ',') return fail("expected `,` or `]`");
      ++i_;
      skip_white();
      if (!at_end() && peek() == ']') return fail("trailing comma");
    }
  }

  bool key(std::string& out) {
    skip_white();
    if (at_end()) return fail("EOF while parsing an object");
    if (peek() != '"') return fail("key must be a string");
    ++i_;
    if (!string(out)) return false;
    skip_white();
    if (at_end()) return fail("EOF while parsing an object");
    if (peek() != ':') return fail("expected `:`");
    ++i_;
    skip_white();
    return true;
  }

  bool object(Node& out, std::size_t depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    out.type = Node::Type::object;
    ++i_;
    skip_white();
    if (!at_end() && peek() == '}') {
      ++i_;
      out.end = i_;
      return true;
    }
    for (;;) {
      Member member;
      if (!key(member.first)) return false;
      if (!value(member.second, depth)) return false;
      out.members.push_back(std::move(member));
      skip_white();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() == '}') {
        ++i_;
        out.end = i_;
        return true;
      }
      if (peek() != ',') return fail("expected `,` or `}`");
      ++i_;
      skip_white();
      if (!at_end() && peek() == '}') return fail("trailing comma");
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  SyntaxFault fault_;
};

}  // namespace

kr_core::Result<Node, SyntaxFault> parse(std::string_view text) {
  return Parser(text).run();
}

std::string position(std::string_view text, std::size_t at) {
  at = std::min(at, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < at; ++k) {
    if (text[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(at - line_start + 1);
}

}  // namespace kr_api::client::json
