#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "kr_files/plan.hpp"

namespace kr_files::plan {

namespace {

icu::UnicodeString to_icu(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Calls `f(code point)` for each character; bytes that are not UTF-8 read as U+FFFD.
template <class F>
void each_char(std::string_view text, F&& f) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) c = 0xFFFD;
    if (!f(static_cast<char32_t>(c))) return;
  }
}

void append_utf8(std::string& out, char32_t c) {
  char buf[4];
  int32_t len = 0;
  U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buf), len, static_cast<UChar32>(c));
  out.append(buf, static_cast<std::size_t>(len));
}

NameProblem problem(NameProblem::Kind kind, char32_t c = 0, std::string name = {},
                    std::uint64_t bytes = 0) {
  NameProblem p;
  p.kind = kind;
  p.character = c;
  p.name = std::move(name);
  p.bytes = bytes;
  return p;
}

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool printable(char32_t c) {
  if (c == U' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

std::string hex(char32_t c, const char* format) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, static_cast<unsigned>(c));
  return buf;
}

bool bad_char(char32_t c, bool strict) {
  if (is_control(c)) return true;
  if (c == U'/' || c == U':' || c == U'\\') return true;
  if (!strict) return false;
  switch (c) {
    case U'"':
    case U'*':
    case U'<':
    case U'>':
    case U'?':
    case U'|':
      return true;
    default:
      return false;
  }
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  each_char(text, [&](char32_t) { return ++n, true; });
  return n;
}

bool reserved(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (auto& ch : stem) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
      stem == "CONOUT$") {
    return true;
  }
  if (char_count(stem) != 4) return false;
  std::string_view s = stem;
  if (!s.starts_with("COM") && !s.starts_with("LPT")) return false;
  auto last = s.substr(3);
  return (last.size() == 1 && last[0] >= '0' && last[0] <= '9') || last == "\u00B9" ||
         last == "\u00B2" || last == "\u00B3";
}

}  // namespace

std::string NameProblem::text() const {
  switch (kind) {
    case Kind::empty:
      return "an empty name";
    case Kind::dot_name:
      return "`.` or `..` as a name";
    case Kind::absolute:
      return "an absolute path";
    case Kind::drive_letter:
      return "a drive letter";
    case Kind::bad_character: {
      if (is_control(character)) return "the character " + hex(character, "U+%04X");
      std::string c = "'";
      append_utf8(c, character);
      return "the character " + c + "'";
    }
    case Kind::ends_in_dot_or_space:
      return "a name that ends in a dot or a space";
    case Kind::reserved:
      return name + ", a name Windows keeps for a device";
    case Kind::name_too_long:
      return "a name of " + std::to_string(bytes) + " bytes, more than " +
             std::to_string(kMaxNameBytes);
    case Kind::path_too_long:
      return "a path of " + std::to_string(bytes) + " bytes, more than " +
             std::to_string(kMaxPathBytes);
  }
  return {};
}

std::string display_name(std::string_view path) {
  std::string out = "\"";
  std::size_t shown = 0;
  bool more = false;
  each_char(path, [&](char32_t c) {
    if (shown == 80) {
      more = true;
      return false;
    }
    ++shown;
    switch (c) {
      case U'\0':
        out += "\\0";
        return true;
      case U'\t':
        out += "\\t";
        return true;
      case U'\n':
        out += "\\n";
        return true;
      case U'\r':
        out += "\\r";
        return true;
      case U'"':
      case U'\'':
      case U'\\':
        out += '\\';
        out += static_cast<char>(c);
        return true;
      default:
        break;
    }
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND) || !printable(c)) {
      out += "\\u{" + hex(c, "%x") + "}";
    } else {
      append_utf8(out, c);
    }
    return true;
  });
  if (more) out += "\u2026";
  out += '"';
  return out;
}

std::string nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error("the Unicode normalizer cannot be loaded");
  icu::UnicodeString out = n->normalize(to_icu(text), status);
  if (U_FAILURE(status)) throw std::runtime_error("a name cannot be normalized");
  return to_utf8(out);
}

std::string folded(std::string_view name) {
  icu::UnicodeString s = to_icu(nfc(name));
  s.toLower(icu::Locale::getRoot());
  return to_utf8(s);
}

NameResult check_name(std::string_view raw, bool strict) {
  using K = NameProblem::Kind;
  if (raw.empty()) return problem(K::empty);
  std::string name = nfc(raw);
  if (name == "." || name == "..") return problem(K::dot_name);
  std::optional<char32_t> bad;
  each_char(name, [&](char32_t c) {
    if (!bad_char(c, strict)) return true;
    bad = c;
    return false;
  });
  if (bad) return problem(K::bad_character, *bad);
  if (name.back() == ' ' || name.back() == '.') return problem(K::ends_in_dot_or_space);
  if (reserved(name)) return problem(K::reserved, 0, name);
  if (name.size() > kMaxNameBytes) return problem(K::name_too_long, 0, {}, name.size());
  return name;
}

PathResult split_path(std::string_view path, bool strict) {
  using K = NameProblem::Kind;
  if (path.empty()) return problem(K::empty);
  if (path.size() > kMaxPathBytes) return problem(K::path_too_long, 0, {}, path.size());
  if (path[0] == '/' || path[0] == '\\') return problem(K::absolute);
  auto ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (path.size() >= 2 && ascii_letter(path[0]) && path[1] == ':') return problem(K::drive_letter);
  std::vector<std::string> parts;
  std::size_t joined = 0;
  std::size_t start = 0;
  for (;;) {
    auto slash = path.find('/', start);
    auto piece = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    auto checked = check_name(piece, strict);
    if (auto* p = std::get_if<NameProblem>(&checked)) return *p;
    auto& name = std::get<std::string>(checked);
    joined += name.size() + (parts.empty() ? 0 : 1);
    parts.push_back(std::move(name));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (joined > kMaxPathBytes) return problem(K::path_too_long, 0, {}, joined);
  return parts;
}

std::string numbered_name(std::string_view name, std::uint32_t n, bool is_folder) {
  std::string_view stem = name;
  std::string_view ext;
  if (!is_folder) {
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0 && dot != name.size() - 1) {
      stem = name.substr(0, dot);
      ext = name.substr(dot);
    }
  }
  std::string suffix = " (" + std::to_string(n) + ")";
  std::size_t room = ext.size() + suffix.size() >= kMaxNameBytes
                         ? 0
                         : kMaxNameBytes - (ext.size() + suffix.size());
  std::size_t keep = std::min(room, stem.size());
  // back to a character boundary: never cut inside a UTF-8 sequence
  while (keep > 0 && keep < stem.size() &&
         (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) {
    --keep;
  }
  std::string out(stem.substr(0, keep));
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  out += suffix;
  out += ext;
  if (out.size() > kMaxNameBytes) {
    // Only a long extension gets here: it is cut at the start of a character too.
    std::size_t cut = kMaxNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

}  // namespace kr_files::plan
