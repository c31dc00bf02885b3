#pragma once

// Names that travel between computers: the checks both ends apply, the display form of a path
// in messages, the receiver's check and plan of an arrived offer, and the sender's planner that
// turns picked paths into an offer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kr_core/files.hpp"

namespace kr_files::plan {

inline constexpr std::size_t kMaxItems = 100000;
inline constexpr std::uint64_t kMaxNamesBytes = 4194304;  // paths plus 19 bytes per item
inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::size_t kMaxPathBytes = 1024;
inline constexpr std::uint64_t kItemOverhead = 19;

enum class ItemKind : std::uint8_t { file = 0, folder = 1 };

// One item of an offer: its relative path ("/" between parts), size, mtime, kind.
struct OfferItem {
  std::string path;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // whole seconds since 1970, toward zero
  ItemKind kind = ItemKind::file;

  bool operator==(const OfferItem&) const = default;
};

// Why a name or a path cannot travel.
struct NameProblem {
  enum class Kind : std::uint8_t {
    empty,
    dot_name,
    absolute,
    drive_letter,
    bad_character,
    ends_in_dot_or_space,
    reserved,
    name_too_long,
    path_too_long,
  };
  Kind kind = Kind::empty;
  char32_t character = 0;   // bad_character
  std::string name;         // reserved
  std::uint64_t bytes = 0;  // name_too_long, path_too_long

  std::string text() const;
  bool operator==(const NameProblem&) const = default;
};

// A path or name as messages show it: escaped, at most 80 characters, in double quotes.
std::string display_name(std::string_view path);

// The name in Unicode NFC, and its folded form (full lower-casing of the NFC form) by which two
// names collide on a file system that ignores case.
std::string nfc(std::string_view text);
std::string folded(std::string_view name);

// With `strict` the Windows rules apply (the receiver always passes true).
using NameResult = std::variant<std::string, NameProblem>;
NameResult check_name(std::string_view name, bool strict);
using PathResult = std::variant<std::vector<std::string>, NameProblem>;
PathResult split_path(std::string_view path, bool strict);

// `name` with " (n)" before its extension (files only), kept within 255 bytes.
std::string numbered_name(std::string_view name, std::uint32_t n, bool is_folder);

// Why an arrived offer is refused as a whole.
struct OfferProblem {
  enum class Kind : std::uint8_t {
    nothing,
    too_many,
    names_too_big,
    bad_name,
    folder_with_size,
    sizes_do_not_add_up,
  };
  Kind kind = Kind::nothing;
  std::uint64_t count = 0;  // too_many: items; names_too_big: bytes
  std::string path;         // bad_name, folder_with_size: the offered path
  NameProblem problem;      // bad_name

  std::string text() const;
  bool operator==(const OfferProblem&) const = default;
};

// An arrived offer, checked: every item's normalized parts in offer order, and the distinct
// first parts in order of first appearance.
struct OfferCheck {
  std::vector<std::vector<std::string>> items;
  std::vector<std::string> top_names;
};
using CheckResult = std::variant<OfferCheck, OfferProblem>;
CheckResult check_offer(const std::vector<OfferItem>& items, std::uint64_t total);

// Where every item of an arrived offer lands, renamed where names would collide ignoring case.
struct PlannedItem {
  std::vector<std::string> parts;
  ItemKind kind = ItemKind::file;
  bool operator==(const PlannedItem&) const = default;
};
struct ReceivePlan {
  std::vector<PlannedItem> items;
  std::vector<std::vector<std::string>> folders;  // to make, in the order first needed
  std::vector<std::string> top_names;
};
using ReceivePlanResult = std::variant<ReceivePlan, OfferProblem>;
ReceivePlanResult plan_offer(const std::vector<OfferItem>& items, std::uint64_t total);

// The sender's planner: the offer built from picked paths.
struct OfferPlan {
  std::vector<OfferItem> items;                               // walk order
  std::vector<std::optional<std::filesystem::path>> sources;  // per item; none for folders
  kr_core::files::OfferId id;
  std::uint64_t total = 0;  // files' sizes, saturating
  std::uint8_t clipboard = 0;
  std::uint64_t left_out = 0;  // links and other special files
};

struct PlanError {
  enum class Kind : std::uint8_t {
    nothing,
    unreadable,
    not_unicode,
    bad_names,
    too_many,
    names_too_big,
  };
  struct BadName {
    std::string path;
    NameProblem problem;
    bool operator==(const BadName&) const = default;
  };
  Kind kind = Kind::nothing;
  std::string path;          // unreadable, not_unicode: the local path
  std::string error;         // unreadable: the system's text
  std::vector<BadName> bad;  // bad_names, every failing item in order

  std::string text() const;
};

// Does blocking file-system work: run it on the blocking pool. A picked link is followed;
// inside picked folders links, FIFOs, sockets and devices are left out and counted.
using OfferPlanResult = std::variant<OfferPlan, PlanError>;
OfferPlanResult plan(const std::vector<std::filesystem::path>& paths, bool windows_names,
                     std::uint8_t clipboard);

// The sentence for a count of left-out entries: "links and other special files".
inline constexpr std::string_view kLeftOutWords = "links and other special files";

}  // namespace kr_files::plan
