// The sender's planner on Linux: picks are followed, folders walked without following links.

#include <sodium.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

#include "kr_files/plan.hpp"
#include "kr_sys/files.hpp"

namespace kr_files::plan {

namespace fs = std::filesystem;
using kr_sys::files::EntryInfo;

std::string PlanError::text() const {
  switch (kind) {
    case Kind::nothing:
      return "nothing was picked to send";
    case Kind::unreadable:
      return path + " cannot be read: " + error;
    case Kind::not_unicode:
      return path + " has a name that is not Unicode: rename it and send again";
    case Kind::bad_names: {
      std::string list;
      for (std::size_t i = 0; i < bad.size() && i < 3; ++i) {
        if (i) list += ", ";
        list += display_name(bad[i].path) + " (" + bad[i].problem.text() + ")";
      }
      if (bad.size() > 3) list += ", and " + std::to_string(bad.size() - 3) + " more";
      return list + " cannot go to another computer: rename and send again";
    }
    case Kind::too_many:
      return "more than " + std::to_string(kMaxItems) +
             " files and folders at once: send fewer, or a zip of them";
    case Kind::names_too_big:
      return "the names take more than 4 MiB: send fewer at once, or a zip of them";
  }
  return {};
}

namespace {

bool is_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

PlanError error(PlanError::Kind kind, std::string path = {}, std::string text = {}) {
  PlanError e;
  e.kind = kind;
  e.path = std::move(path);
  e.error = std::move(text);
  return e;
}

PlanError unreadable(const fs::path& path, std::error_code ec) {
  return error(PlanError::Kind::unreadable, path.string(),
               std::generic_category().message(ec.value()));
}

PlanError not_unicode(const fs::path& path) {
  return error(PlanError::Kind::not_unicode, path.string());
}

// Only regular files and folders are sent: links, FIFOs, sockets and devices are left out.
bool sendable(const EntryInfo& e) {
  return e.kind == EntryInfo::Kind::file || e.kind == EntryInfo::Kind::folder;
}

struct Walker {
  OfferPlan& out;

  std::optional<PlanError> add(std::string rel, const EntryInfo& e, const fs::path& local) {
    if (out.items.size() >= kMaxItems) return error(PlanError::Kind::too_many);
    const bool folder = e.kind == EntryInfo::Kind::folder;
    out.items.push_back(OfferItem{std::move(rel), folder ? 0 : e.size, e.mtime,
                                  folder ? ItemKind::folder : ItemKind::file});
    out.sources.push_back(folder ? std::nullopt : std::optional<fs::path>(local));
    return std::nullopt;
  }

  static std::optional<PlanError> list(const fs::path& folder, std::vector<std::string>& names) {
    if (auto ec = kr_sys::files::list_folder(folder, names)) return unreadable(folder, ec);
    // byte order, shorter first on a tie: std::string compares as unsigned bytes
    std::sort(names.begin(), names.end());
    return std::nullopt;
  }

  // Depth first, a folder's item before its contents; a stack, so deep trees cannot overflow.
  std::optional<PlanError> walk(const fs::path& top, const std::string& top_rel) {
    struct Open {
      fs::path local;
      std::string rel;
      std::vector<std::string> names;
      std::size_t next = 0;
    };
    std::vector<Open> stack;
    stack.push_back(Open{top, top_rel, {}});
    if (auto e = list(top, stack.back().names)) return e;
    while (!stack.empty()) {
      auto& at = stack.back();
      if (at.next == at.names.size()) {
        stack.pop_back();
        continue;
      }
      const std::string& name = at.names[at.next++];
      fs::path local = at.local / name;
      EntryInfo entry;
      if (auto ec = kr_sys::files::entry_info(local, false, entry)) return unreadable(local, ec);
      if (!sendable(entry)) {
        ++out.left_out;  // links, FIFOs, sockets, devices
        continue;
      }
      if (!is_utf8(name)) return not_unicode(local);
      std::string rel = at.rel + "/" + name;
      if (auto e = add(rel, entry, local)) return e;
      if (entry.kind == EntryInfo::Kind::folder) {
        Open child{std::move(local), std::move(rel), {}};
        if (auto e = list(child.local, child.names)) return e;
        stack.push_back(std::move(child));
      }
    }
    return std::nullopt;
  }
};

}  // namespace

OfferPlanResult plan(const std::vector<fs::path>& paths, bool windows_names,
                     std::uint8_t clipboard) {
  OfferPlan out;
  out.clipboard = clipboard;
  Walker w{out};
  for (const auto& pick : paths) {
    EntryInfo entry;
    if (auto ec = kr_sys::files::entry_info(pick, true, entry)) return unreadable(pick, ec);
    if (!sendable(entry)) {
      ++out.left_out;
      continue;
    }
    // "a/b/" names b: drop the trailing separators before taking the last part
    std::string text = pick.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    std::string name = fs::path(text).filename().string();
    if (name == "." || name == "..") {
      // "." stands for the folder itself: name it as the system resolves it
      auto whole = fs::absolute(pick).lexically_normal().string();
      while (whole.size() > 1 && whole.back() == '/') whole.pop_back();
      name = fs::path(whole).filename().string();
    }
    if (name.empty() || name == "/" || !is_utf8(name)) {
      return not_unicode(pick);
    }
    if (auto e = w.add(name, entry, pick)) return *e;
    if (entry.kind == EntryInfo::Kind::folder) {
      if (auto e = w.walk(pick, name)) return *e;
    }
  }
  if (out.items.empty()) return error(PlanError::Kind::nothing);

  PlanError bad = error(PlanError::Kind::bad_names);
  for (const auto& item : out.items) {
    auto r = split_path(item.path, windows_names);
    if (auto* p = std::get_if<NameProblem>(&r)) bad.bad.push_back({item.path, *p});
  }
  if (!bad.bad.empty()) return bad;

  if (sodium_init() < 0) throw std::runtime_error("the random source cannot be set up");
  kr_core::files::OfferId::Bytes id{};
  randombytes_buf(id.data(), id.size());
  out.id = kr_core::files::OfferId(id);

  std::uint64_t names = 0;
  for (const auto& item : out.items) {
    if (item.kind == ItemKind::file) {
      out.total = item.size > std::numeric_limits<std::uint64_t>::max() - out.total
                      ? std::numeric_limits<std::uint64_t>::max()
                      : out.total + item.size;
    }
    names += item.path.size() + kItemOverhead;
  }
  if (names > kMaxNamesBytes) return error(PlanError::Kind::names_too_big);
  return out;
}

}  // namespace kr_files::plan
