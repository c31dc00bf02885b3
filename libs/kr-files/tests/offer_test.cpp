#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "kr_files/plan.hpp"

namespace kr_files::plan {
namespace {

OfferItem file(std::string path, std::uint64_t size = 1) {
  return OfferItem{std::move(path), size, 0, ItemKind::file};
}
OfferItem folder(std::string path, std::uint64_t size = 0) {
  return OfferItem{std::move(path), size, 0, ItemKind::folder};
}

std::uint64_t total_of(const std::vector<OfferItem>& items) {
  std::uint64_t t = 0;
  for (const auto& i : items) t += i.kind == ItemKind::file ? i.size : 0;
  return t;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) s += (s.empty() ? "" : "/") + p;
  return s;
}

// The final paths of a plan, one per item, and its folders, as "/"-joined texts.
struct Flat {
  std::vector<std::string> items;
  std::vector<std::string> folders;
  std::vector<std::string> tops;
};

Flat flat(const std::vector<OfferItem>& items) {
  auto r = plan_offer(items, total_of(items));
  if (auto* p = std::get_if<OfferProblem>(&r)) {
    ADD_FAILURE() << p->text();
    return {};
  }
  const auto& plan = std::get<ReceivePlan>(r);
  Flat f;
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    f.items.push_back(joined(plan.items[i].parts));
    EXPECT_EQ(plan.items[i].kind, items[i].kind);
  }
  for (const auto& d : plan.folders) f.folders.push_back(joined(d));
  f.tops = plan.top_names;
  return f;
}

using Strings = std::vector<std::string>;

TEST(OfferPlan, CollisionsIgnoringCaseAreNumbered) {
  struct Case {
    const char* what;
    std::vector<OfferItem> items;
    Strings want_items;
    Strings want_folders;
    Strings want_tops;
  };
  const std::vector<Case> cases = {
      {"same name in another case",
       {file("Report.txt"), file("report.TXT")},
       {"Report.txt", "report (2).TXT"},
       {},
       {"Report.txt", "report (2).TXT"}},
      {"a folder named twice in two cases",
       {file("Photos/a.jpg"), file("photos/b.jpg")},
       {"Photos/a.jpg", "Photos/b.jpg"},
       {"Photos"},
       {"Photos"}},
      {"a file then a folder of the same name",
       {file("a"), folder("A"), file("A/x")},
       {"a", "A (2)", "A (2)/x"},
       {"A (2)"},
       {"a", "A (2)"}},
      {"folders and files share the taken names, numbers go on",
       {folder("d"), file("D"), file("d (2)"), file("d/in")},
       {"d", "D (2)", "d (2) (2)", "d/in"},
       {"d"},
       {"d", "D (2)", "d (2) (2)"}},
      {"NFC spellings collide; the first spelling names the folder",
       {file("e\u0301t\u00E9/1"), file("\u00C9T\u00C9/2"), file("x/\u212B"), file("x/\u00E5")},
       {"\u00E9t\u00E9/1", "\u00E9t\u00E9/2", "x/\u00C5", "x/\u00E5 (2)"},
       {"\u00E9t\u00E9", "x"},
       {"\u00E9t\u00E9", "x"}},
      {"full lower-casing: dotted capital I",
       {file("\u0130"), file("i\u0307")},
       {"\u0130", "i\u0307 (2)"},
       {},
       {"\u0130", "i\u0307 (2)"}},
      {"a number taken by an offered name is passed over, and each spelling counts alike",
       {file("a"), file("a"), file("a (3)"), file("a"), file("A"), folder("a")},
       {"a", "a (2)", "a (3)", "a (4)", "A (5)", "a (6)"},
       {"a (6)"},
       {"a", "a (2)", "a (3)", "a (4)", "A (5)", "a (6)"}},
      {"nested folders made once, in first-needed order",
       {file("a/b/c"), file("a/B/d"), folder("e"), file("a/f")},
       {"a/b/c", "a/b/d", "e", "a/f"},
       {"a", "a/b", "e"},
       {"a", "e"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto f = flat(c.items);
    EXPECT_EQ(f.items, c.want_items);
    EXPECT_EQ(f.folders, c.want_folders);
    EXPECT_EQ(f.tops, c.want_tops);
  }
}

TEST(OfferPlan, AsManyItemsOfOneNameAsAnOfferHoldsAreNumberedToTheEnd) {
  const std::vector<OfferItem> items(kMaxItems, file("a", 0));
  auto r = plan_offer(items, 0);
  ASSERT_TRUE(std::holds_alternative<ReceivePlan>(r)) << std::get<OfferProblem>(r).text();
  const auto& plan = std::get<ReceivePlan>(r);
  ASSERT_EQ(plan.items.size(), kMaxItems);
  EXPECT_EQ(joined(plan.items[0].parts), "a");
  EXPECT_EQ(joined(plan.items[1].parts), "a (2)");
  EXPECT_EQ(joined(plan.items.back().parts), "a (100000)");
  EXPECT_EQ(plan.top_names.size(), kMaxItems);
}

TEST(OfferPlan, ProblemsInTheirOrder) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  std::vector<OfferItem> too_many(100001, file("x", 0));
  std::vector<OfferItem> big_names(5, file(std::string(1000000, 'n'), 0));
  std::vector<OfferItem> names_at_limit{file(std::string(4194304 - 19, 'n'), 0)};
  struct Case {
    const char* what;
    std::vector<OfferItem> items;
    std::uint64_t total;
    std::string want;  // the problem's text, or "" when the offer passes the checks
  };
  const std::vector<Case> cases = {
      {"no items", {}, 0, "the offer holds nothing"},
      {"an item without a path", {file("a"), file("")}, 1, "the offer holds nothing"},
      {"too many", too_many, 0, "the offer holds 100001 files and folders, more than 100000"},
      {"names too big", big_names, 0, "the offer's names take 5000095 bytes, more than 4 MiB"},
      {"names at the limit pass the size check", names_at_limit, 0,
       "\"" + std::string(80, 'n') + "\u2026\" holds a path of 4194285 bytes, more than 1024"},
      {"folder with a size",
       {file("a/b", 5), folder("a", 3)},
       5,
       "the folder \"a\" is said to have a size"},
      {"folder size before the total",
       {folder("a\tb", 3)},
       99,
       "the folder \"a\\tb\" is said to have a size"},
      {"total short",
       {file("a", 5), file("b", 6)},
       10,
       "the offer's sizes do not add up to its total"},
      {"sizes overflow",
       {file("a", max), file("b", 1)},
       0,
       "the offer's sizes do not add up to its total"},
      {"sizes checked before names",
       {file("CON", 1)},
       2,
       "the offer's sizes do not add up to its total"},
      {"bad name with its path",
       {file("ok", 1), file("dir/a?b", 1)},
       2,
       "\"dir/a?b\" holds the character '?'"},
      {"strict always",
       {file("x/LPT1.txt", 0)},
       0,
       "\"x/LPT1.txt\" holds LPT1.txt, a name Windows keeps for a device"},
      {"absolute", {file("/etc/passwd", 0)}, 0, "\"/etc/passwd\" holds an absolute path"},
      {"max total that adds up", {file("a", max - 1), file("b", 1)}, max, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto checked = check_offer(c.items, c.total);
    auto planned = plan_offer(c.items, c.total);
    if (c.want.empty()) {
      EXPECT_TRUE(std::holds_alternative<OfferCheck>(checked));
      EXPECT_TRUE(std::holds_alternative<ReceivePlan>(planned));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<OfferProblem>(checked));
    EXPECT_EQ(std::get<OfferProblem>(checked).text(), c.want);
    ASSERT_TRUE(std::holds_alternative<OfferProblem>(planned));
    EXPECT_EQ(std::get<OfferProblem>(planned), std::get<OfferProblem>(checked));
  }
}

TEST(OfferCheckTest, NormalizedPartsAndTopNamesOnce) {
  auto r = check_offer({folder("Ph"), file("Ph/e\u0301", 2), file("x", 1), file("Ph/y", 0)}, 3);
  ASSERT_TRUE(std::holds_alternative<OfferCheck>(r));
  const auto& c = std::get<OfferCheck>(r);
  ASSERT_EQ(c.items.size(), 4u);
  EXPECT_EQ(c.items[1], (Strings{"Ph", "\u00E9"}));
  EXPECT_EQ(c.top_names, (Strings{"Ph", "x"}));
}

}  // namespace
}  // namespace kr_files::plan
