#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kr_files/plan.hpp"
#include "kr_test/temp_dir.hpp"

namespace kr_files::plan {
namespace {

using K = NameProblem::Kind;

std::string hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string problem_text(const NameResult& r) {
  auto* p = std::get_if<NameProblem>(&r);
  return p ? p->text() : "ok: " + std::get<std::string>(r);
}

// Python's NFC and str.lower, run as a real process over the same texts.
TEST(NamesUnicode, NfcAndFoldingAgreeWithPython) {
  std::vector<std::string> texts = {
      "e\u0301te\u0301",     // decomposed é
      "A\u030A",             // A with ring above, decomposed
      "\u212B",              // Angstrom sign, whose NFC is Å
      "\u0130stanbul",       // İ lower-cases to i and a combining dot
      "\u03A3\u0391\u03A3",  // final sigma in context
      "Stra\u00DFe",         // ß stays
      "\u1100\u1161\u11A8",  // Hangul jamo compose to one syllable
      "\uFB01le",            // the fi ligature is not composed away
      "\u01C4\u01C5",        // title-case digraphs
      "Report.TXT",
      "\u0041\u0308\u0301",  // stacked marks
      "o\u0328\u0304",       // order of marks by combining class
      "\u1E9B\u0323",
      "",
  };
  // Random texts from a pool of cased letters and combining marks, with a fixed seed.
  const std::vector<std::string> pool = {"a",      "A",      "e",      "E",      "\u0301", "\u0308",
                                         "\u0323", "\u0328", "\u00C5", "\u212B", "\u0130", "I",
                                         "\u03A3", "\u03C3", "\u1100", "\u1161", "\u11A8", "\u00DF",
                                         "\u1E9E", "\u0345", ".",      " "};
  std::mt19937 rng(40);
  for (int i = 0; i < 400; ++i) {
    std::string t;
    for (int n = static_cast<int>(rng() % 8) + 1; n > 0; --n) t += pool[rng() % pool.size()];
    texts.push_back(t);
  }

  kr_test::TempDir dir("kr-files-oracle");
  auto in = dir.path() / "in";
  auto out = dir.path() / "out";
  {
    std::ofstream f(in);
    for (const auto& t : texts) f << hex(t) << "\n";
  }
  const std::string cmd = "/usr/bin/python3 " KR_TEST_DIR "/py/unicode_oracle.py < " + in.string() +
                          " > " + out.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream f(out);
  std::string line;
  std::size_t i = 0;
  while (std::getline(f, line)) {
    ASSERT_LT(i, texts.size());
    std::istringstream words(line);
    std::string want_nfc, want_folded;
    words >> want_nfc >> want_folded;
    EXPECT_EQ(hex(nfc(texts[i])), want_nfc) << "text " << hex(texts[i]);
    EXPECT_EQ(hex(folded(texts[i])), want_folded) << "text " << hex(texts[i]);
    ++i;
  }
  EXPECT_EQ(i, texts.size());
}

struct NameCase {
  std::string name;
  bool strict;
  std::string want;  // "ok: " and the name, or the problem's text
};

TEST(NamesCheck, Table) {
  const std::string n255(255, 'x');
  const std::vector<NameCase> cases = {
      {"", true, "an empty name"},
      {".", true, "`.` or `..` as a name"},
      {"..", false, "`.` or `..` as a name"},
      {"e\u0301", true, "ok: \u00E9"},
      {"a?b", false, "ok: a?b"},
      {"a?b", true, "the character '?'"},
      {"a:b", false, "the character ':'"},
      {"a:b", true, "the character ':'"},
      {"a\"b", true, "the character '\"'"},
      {"a\"b", false, "ok: a\"b"},
      {"a\\b", false, "the character '\\'"},
      {"tab\there", false, "the character U+0009"},
      {"del\x7F", true, "the character U+007F"},
      {"c1\u0085", true, "the character U+0085"},
      {"name.", true, "a name that ends in a dot or a space"},
      {"name ", false, "a name that ends in a dot or a space"},
      {"CON.txt", true, "CON.txt, a name Windows keeps for a device"},
      {"con .log", true, "con .log, a name Windows keeps for a device"},
      {"COM1", false, "COM1, a name Windows keeps for a device"},
      {"LPT\u00B2", true, "LPT\u00B2, a name Windows keeps for a device"},
      {"conout$", true, "conout$, a name Windows keeps for a device"},
      {"COM10", true, "ok: COM10"},
      {"CONSOLE", true, "ok: CONSOLE"},
      {"COM", true, "ok: COM"},
      {".CON", true, "ok: .CON"},
      {n255, true, "ok: " + n255},
      {n255 + "x", true, "a name of 256 bytes, more than 255"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(problem_text(check_name(c.name, c.strict)), c.want)
        << display_name(c.name) << (c.strict ? " strict" : "");
  }
}

TEST(NamesCheck, NormalizedBeforeTheLengthIsCounted) {
  // 128 decomposed é are 384 bytes, but 256 bytes once composed: too long by composed length.
  std::string name;
  for (int i = 0; i < 127; ++i) name += "e\u0301";
  auto r = check_name(name, true);
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r).size(), 254u);
  name += "e\u0301";
  EXPECT_EQ(problem_text(check_name(name, true)), "a name of 256 bytes, more than 255");
}

TEST(NamesSplit, Table) {
  struct Case {
    std::string path;
    bool strict;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", true, "an empty name"},
      {"/etc/x", true, "an absolute path"},
      {"\\x", false, "an absolute path"},
      {"C:x", false, "a drive letter"},
      {"a//b", true, "an empty name"},
      {"a/b/", true, "an empty name"},
      {"a/../b", true, "`.` or `..` as a name"},
      {"a/b.", true, "a name that ends in a dot or a space"},
      {"1:", false, "the character ':'"},
      {std::string(1025, 'a'), true, "a path of 1025 bytes, more than 1024"},
      {std::string(255, 'a') + "/" + std::string(256, 'b'), true,
       "a name of 256 bytes, more than 255"},
      {"d/e\u0301", true, "ok: d|\u00E9"},
  };
  for (const auto& c : cases) {
    auto r = split_path(c.path, c.strict);
    std::string got;
    if (auto* p = std::get_if<NameProblem>(&r)) {
      got = p->text();
    } else {
      got = "ok: ";
      for (const auto& part : std::get<std::vector<std::string>>(r)) got += part + "|";
      got.pop_back();
    }
    EXPECT_EQ(got, c.want) << display_name(c.path);
  }
}

TEST(NamesSplit, PathOfExactly1024BytesPasses) {
  std::string path;
  for (int i = 0; i < 3; ++i) path += std::string(255, 'a') + "/";
  path += std::string(254, 'a') + "/b";
  ASSERT_EQ(path.size(), 1024u);
  EXPECT_TRUE(std::holds_alternative<std::vector<std::string>>(split_path(path, true)));
}

TEST(NamesSplit, JoinedLengthCountsAfterNormalizing) {
  // U+0958 is 3 bytes and its NFC form 6: five parts of 190 bytes grow to 250 each.
  std::string part;
  for (int i = 0; i < 20; ++i) part += "\u0958";
  part += std::string(130, 'a');
  std::string path;
  for (int i = 0; i < 5; ++i) path += (i ? "/" : "") + part;
  ASSERT_EQ(path.size(), 954u);
  auto r = split_path(path, true);
  ASSERT_TRUE(std::holds_alternative<NameProblem>(r));
  EXPECT_EQ(std::get<NameProblem>(r).text(), "a path of 1254 bytes, more than 1024");
}

TEST(NamesNumbered, Table) {
  struct Case {
    std::string name;
    std::uint32_t n;
    bool folder;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"archive.tar.gz", 2, false, "archive.tar (2).gz"},
      {".profile", 2, false, ".profile (2)"},
      {"Letters 1.5", 3, true, "Letters 1.5 (3)"},
      {"trailing.", 2, false, "trailing (2)"},
      {"report.TXT", 12, false, "report (12).TXT"},
      {std::string(255, 'x'), 2, true, std::string(251, 'x') + " (2)"},
      {std::string(250, 'x') + "... ", 2, true, std::string(250, 'x') + " (2)"},
      // a cut inside a two-byte character moves back to its start
      {std::string(250, 'x') + "\u00E9\u00E9\u00E9", 2, true, std::string(250, 'x') + " (2)"},
      // 250-byte names whose extension and number leave no stem and are still too long: the
      // extension is cut at the start of a character, so the name stays UTF-8
      {"a." + repeat("\u00E9", 124), 1000, false, " (1000)." + repeat("\u00E9", 123)},
      {"abc." + repeat("\u20AC", 82), 100000, false, " (100000)." + repeat("\u20AC", 81)},
  };
  for (const auto& c : cases) {
    auto got = numbered_name(c.name, c.n, c.folder);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_LE(got.size(), 255u);
  }
}

TEST(NamesDisplay, Table) {
  const std::string hundred(100, 'n');
  struct Case {
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"plain.txt", "\"plain.txt\""},
      {"a\tb\nc\rd", "\"a\\tb\\nc\\rd\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"q\"u'o\\te", "\"q\\\"u\\'o\\\\te\""},
      {"bell\x07", "\"bell\\u{7}\""},
      {"zw\u200Bsp", "\"zw\\u{200b}sp\""},
      {"e\u0301", "\"e\\u{301}\""},
      {"caf\u00E9 d\u00E9j\u00E0", "\"caf\u00E9 d\u00E9j\u00E0\""},
      {hundred, "\"" + std::string(80, 'n') + "\u2026\""},
      {std::string(80, 'n'), "\"" + std::string(80, 'n') + "\""},
  };
  for (const auto& c : cases) EXPECT_EQ(display_name(c.text), c.want);
}

}  // namespace
}  // namespace kr_files::plan
