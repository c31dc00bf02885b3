#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "kr_files/plan.hpp"

namespace kr_files::plan {

std::string OfferProblem::text() const {
  switch (kind) {
    case Kind::nothing:
      return "the offer holds nothing";
    case Kind::too_many:
      return "the offer holds " + std::to_string(count) + " files and folders, more than " +
             std::to_string(kMaxItems);
    case Kind::names_too_big:
      return "the offer's names take " + std::to_string(count) + " bytes, more than 4 MiB";
    case Kind::bad_name:
      return display_name(path) + " holds " + problem.text();
    case Kind::folder_with_size:
      return "the folder " + display_name(path) + " is said to have a size";
    case Kind::sizes_do_not_add_up:
      return "the offer's sizes do not add up to its total";
  }
  return {};
}

namespace {

OfferProblem problem(OfferProblem::Kind kind, std::uint64_t count = 0, std::string path = {},
                     NameProblem name = {}) {
  OfferProblem p;
  p.kind = kind;
  p.count = count;
  p.path = std::move(path);
  p.problem = std::move(name);
  return p;
}

}  // namespace

CheckResult check_offer(const std::vector<OfferItem>& items, std::uint64_t total) {
  using K = OfferProblem::Kind;
  if (items.empty()) return problem(K::nothing);
  for (const auto& item : items) {
    if (item.path.empty()) return problem(K::nothing);
  }
  if (items.size() > kMaxItems) return problem(K::too_many, items.size());
  std::uint64_t names = 0;
  for (const auto& item : items) names += item.path.size() + kItemOverhead;
  if (names > kMaxNamesBytes) return problem(K::names_too_big, names);

  std::uint64_t sum = 0;
  for (const auto& item : items) {
    if (item.kind == ItemKind::folder) {
      if (item.size != 0) return problem(K::folder_with_size, 0, item.path);
      continue;
    }
    if (item.size > std::numeric_limits<std::uint64_t>::max() - sum) {
      return problem(K::sizes_do_not_add_up);
    }
    sum += item.size;
  }
  if (sum != total) return problem(K::sizes_do_not_add_up);

  OfferCheck check;
  check.items.reserve(items.size());
  std::unordered_set<std::string> tops;
  for (const auto& item : items) {
    auto parts = split_path(item.path, true);
    if (auto* p = std::get_if<NameProblem>(&parts)) {
      return problem(K::bad_name, 0, item.path, *p);
    }
    auto& list = std::get<std::vector<std::string>>(parts);
    if (tops.insert(list.front()).second) check.top_names.push_back(list.front());
    check.items.push_back(std::move(list));
  }
  return check;
}

namespace {

// One folder of the plan: its final path, the children by folded name, the folded names taken,
// and per name offered (with "/" after a folder's) the number its next copy tries first.
struct Node {
  std::vector<std::string> path;
  std::unordered_map<std::string, std::size_t> children;
  std::unordered_set<std::string> taken;
  std::unordered_map<std::string, std::uint32_t> next_number;
};

// The name itself, else the first of its numbered names not taken. A taken name stays taken, so
// the numbers below the one kept for the name were all taken already: trying from there gives
// the name that trying from 2 gives, without going through every copy again.
std::string free_name(Node& node, const std::string& name, bool is_folder) {
  if (node.taken.insert(folded(name)).second) return name;
  std::uint32_t& n = node.next_number.try_emplace(is_folder ? name + "/" : name, 2).first->second;
  for (;; ++n) {
    std::string candidate = numbered_name(name, n, is_folder);
    if (node.taken.insert(folded(candidate)).second) {
      ++n;
      return candidate;
    }
  }
}

}  // namespace

ReceivePlanResult plan_offer(const std::vector<OfferItem>& items, std::uint64_t total) {
  auto checked = check_offer(items, total);
  if (auto* p = std::get_if<OfferProblem>(&checked)) return *p;
  auto& check = std::get<OfferCheck>(checked);

  ReceivePlan plan;
  std::vector<Node> nodes(1);  // nodes[0] is the destination; indexes stay valid as it grows
  std::unordered_set<std::string> tops;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& parts = check.items[i];
    const bool folder = items[i].kind == ItemKind::folder;
    std::size_t at = 0;
    std::vector<std::string> final_path;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      const bool last = k + 1 == parts.size();
      if (last && !folder) {
        final_path.push_back(free_name(nodes[at], parts[k], false));
        break;
      }
      auto key = folded(parts[k]);
      auto found = nodes[at].children.find(key);
      if (found != nodes[at].children.end()) {
        at = found->second;
      } else {
        Node child;
        child.path = nodes[at].path;
        child.path.push_back(free_name(nodes[at], parts[k], true));
        nodes[at].children.emplace(std::move(key), nodes.size());
        plan.folders.push_back(child.path);
        at = nodes.size();
        nodes.push_back(std::move(child));
      }
      final_path.push_back(nodes[at].path.back());
    }
    if (tops.insert(final_path.front()).second) plan.top_names.push_back(final_path.front());
    plan.items.push_back(PlannedItem{std::move(final_path), items[i].kind});
  }
  return plan;
}

}  // namespace kr_files::plan
