#include "kr_store/roster.hpp"

#include <algorithm>

#include "kr_store/backup_damaged.hpp"
#include "kr_store/read_text.hpp"
#include "kr_store/toml_in.hpp"
#include "kr_store/toml_out.hpp"

namespace kr_store {

using kr_core::id::SeatId;
using kr_core::id::SeatName;

namespace {

bool name_taken(const std::vector<PeerRecord>& peers, const SeatName& name) {
  return std::any_of(peers.begin(), peers.end(),
                     [&](const PeerRecord& p) { return p.name == name; });
}

// The record's name, or the first "-n" form of it that no record in `peers` has.
SeatName free_name(const std::vector<PeerRecord>& peers, SeatName name) {
  const std::string base = name.str();
  for (std::uint64_t n = 2; name_taken(peers, name); ++n) {
    std::string suffix = "-" + std::to_string(n);
    std::size_t keep = suffix.size() > SeatName::kMaxLen ? 0 : SeatName::kMaxLen - suffix.size();
    std::string cut = base.substr(0, std::min(keep, base.size()));
    while (!cut.empty() && cut.back() == '-') cut.pop_back();
    auto candidate = SeatName::parse(cut + suffix);
    name = candidate ? std::move(candidate.value()) : SeatName::from_host("seat" + suffix);
  }
  return name;
}

}  // namespace

SeatName Roster::insert(PeerRecord record) {
  std::erase_if(peers, [&](const PeerRecord& p) { return p.id == record.id; });
  record.name = free_name(peers, std::move(record.name));
  peers.push_back(std::move(record));
  return peers.back().name;
}

std::optional<PeerRecord> Roster::remove_by_name(std::string_view name) {
  auto it = std::find_if(peers.begin(), peers.end(),
                         [&](const PeerRecord& p) { return p.name.view() == name; });
  if (it == peers.end()) return std::nullopt;
  PeerRecord out = std::move(*it);
  peers.erase(it);
  return out;
}

const PeerRecord* Roster::find_by_name(std::string_view name) const {
  auto it = std::find_if(peers.begin(), peers.end(),
                         [&](const PeerRecord& p) { return p.name.view() == name; });
  return it == peers.end() ? nullptr : &*it;
}

kr_core::Status<StoreError> Roster::check_saveable() const {
  if (save_refused) return kr_core::Err{*save_refused};
  return kr_core::kOk;
}

namespace roster {
namespace {

using toml_in::Path;
using toml_in::Refusal;

// Scoped key on the reading path.
struct Key {
  Key(Path& p, std::string_view k) : path(p) { path.push_key(k); }
  Key(Path& p, std::size_t i) : path(p) { path.push_index(i); }
  ~Key() { path.pop(); }
  Path& path;
};

std::optional<Refusal> read_grants(Path& path, const toml::node& node, Grants& g) {
  const auto* t = node.as_table();
  if (!t) return toml_in::invalid_type(path, node, "struct Grants");
  bool seen_keyboard = false, seen_pointer = false, seen_monitor = false;
  for (const auto& [key, value] : toml_in::in_text_order(*t)) {
    Key k(path, key);
    std::optional<Refusal> r;
    if (key == "keyboard") {
      r = toml_in::read_bool(path, *value, g.keyboard);
      seen_keyboard = true;
    } else if (key == "pointer") {
      r = toml_in::read_bool(path, *value, g.pointer);
      seen_pointer = true;
    } else if (key == "monitor") {
      r = toml_in::read_bool(path, *value, g.monitor);
      seen_monitor = true;
    } else if (key == "clipboard") {
      r = toml_in::read_bool(path, *value, g.clipboard);
    } else if (key == "sound") {
      r = toml_in::read_bool(path, *value, g.sound);
    } else if (key == "files") {
      r = toml_in::read_bool(path, *value, g.files);
    }
    if (r) return r;
  }
  if (!seen_keyboard) return toml_in::missing(path, *t, "keyboard");
  if (!seen_pointer) return toml_in::missing(path, *t, "pointer");
  if (!seen_monitor) return toml_in::missing(path, *t, "monitor");
  return std::nullopt;
}

kr_core::Result<PeerRecord, Refusal> read_peer(Path& path, const toml::node& node) {
  const auto* t = node.as_table();
  if (!t) return kr_core::Err{toml_in::invalid_type(path, node, "struct PeerRecord")};
  std::optional<SeatId> id;
  std::optional<SeatName> name;
  std::optional<Grants> grants;
  kr_core::Platform platform = kr_core::Platform::Other;
  std::optional<SocketAddr> last_addr;
  std::optional<std::string> manual_addr;
  std::uint64_t paired_at = 0;
  for (const auto& [key, value] : toml_in::in_text_order(*t)) {
    Key k(path, key);
    std::optional<Refusal> r;
    std::string text;
    if (key == "id") {
      if (!(r = toml_in::read_string(path, *value, text))) {
        auto parsed = SeatId::from_hex(text);
        if (parsed) {
          id = parsed.value();
        } else {
          r = toml_in::custom(path, *value, parsed.error().message());
        }
      }
    } else if (key == "name") {
      if (!(r = toml_in::read_string(path, *value, text))) {
        auto parsed = SeatName::parse(std::move(text));
        if (parsed) {
          name = std::move(parsed.value());
        } else {
          r = toml_in::custom(path, *value, parsed.error().message());
        }
      }
    } else if (key == "platform") {
      if (!(r = toml_in::read_string(path, *value, text))) platform = kr_core::parse_platform(text);
    } else if (key == "grants") {
      Grants g;
      if (!(r = read_grants(path, *value, g))) grants = g;
    } else if (key == "last_addr") {
      if (!(r = toml_in::read_string(path, *value, text))) {
        last_addr = SocketAddr::parse(text);
        if (!last_addr) r = toml_in::custom(path, *value, kBadSocketAddr);
      }
    } else if (key == "manual_addr") {
      if (!(r = toml_in::read_string(path, *value, text))) manual_addr = std::move(text);
    } else if (key == "paired_at") {
      r = toml_in::read_u64(path, *value, paired_at);
    }
    if (r) return kr_core::Err{std::move(*r)};
  }
  if (!id) return kr_core::Err{toml_in::missing(path, *t, "id")};
  if (!name) return kr_core::Err{toml_in::missing(path, *t, "name")};
  if (!grants) return kr_core::Err{toml_in::missing(path, *t, "grants")};
  return PeerRecord{*id,       std::move(*name),       platform, *grants,
                    last_addr, std::move(manual_addr), paired_at};
}

kr_core::Result<Parsed, Refusal> parse_root(const toml::table& doc) {
  Path path;
  Parsed out;
  bool seen_version = false;
  for (const auto& [key, value] : toml_in::in_text_order(doc)) {
    Key k(path, key);
    if (key == "version") {
      if (auto r = toml_in::read_u32(path, *value, out.version)) return kr_core::Err{*r};
      seen_version = true;
    } else if (key == "peer") {
      const auto* arr = value->as_array();
      if (!arr) return kr_core::Err{toml_in::invalid_type(path, *value, "a sequence")};
      for (std::size_t i = 0; i < arr->size(); ++i) {
        Key at(path, i);
        auto peer = read_peer(path, *arr->get(i));
        if (!peer) return kr_core::Err{std::move(peer.error())};
        out.peers.push_back(std::move(peer.value()));
      }
    }
  }
  if (!seen_version) return kr_core::Err{toml_in::missing(path, doc, "version")};
  return out;
}

// Keeps the first record of each id and renames a record whose name an earlier one has, so
// that forgetting a computer by name removes every trace of it.
Roster settle(Parsed parsed, std::vector<std::string>& notes) {
  Roster roster;
  roster.version = parsed.version;
  for (auto& record : parsed.peers) {
    auto same = std::find_if(roster.peers.begin(), roster.peers.end(),
                             [&](const PeerRecord& p) { return p.id == record.id; });
    if (same != roster.peers.end()) {
      notes.push_back("the list of paired computers holds " + record.id.fingerprint() +
                      " twice; the record named " + same->name.str() +
                      " is kept and the one named " + record.name.str() + " is dropped");
      continue;
    }
    SeatName name = free_name(roster.peers, record.name);
    if (name != record.name) {
      notes.push_back("two paired computers are named " + record.name.str() + "; " +
                      record.id.fingerprint() + " is called " + name.str() + " now");
      record.name = std::move(name);
    }
    roster.peers.push_back(std::move(record));
  }
  return roster;
}

}  // namespace

kr_core::Result<Parsed, std::string> parse(const toml::table& doc) {
  auto parsed = parse_root(doc);
  if (!parsed) return kr_core::Err{parsed.error().text()};
  return std::move(parsed.value());
}

std::string compose(std::uint32_t version, const std::vector<PeerRecord>& peers) {
  std::string out;
  toml_out::int_line(out, "version", version);
  if (peers.empty()) {
    out += "peer = []\n";
    return out;
  }
  for (const auto& p : peers) {
    out += "\n[[peer]]\n";
    toml_out::str_line(out, "id", p.id.to_hex());
    toml_out::str_line(out, "name", p.name.view());
    toml_out::str_line(out, "platform", kr_core::to_text(p.platform));
    if (p.last_addr) toml_out::str_line(out, "last_addr", p.last_addr->to_text());
    toml_out::opt_str_line(out, "manual_addr", p.manual_addr);
    toml_out::u64_line(out, "paired_at", p.paired_at);
    out += "\n[peer.grants]\n";
    toml_out::bool_line(out, "keyboard", p.grants.keyboard);
    toml_out::bool_line(out, "pointer", p.grants.pointer);
    toml_out::bool_line(out, "monitor", p.grants.monitor);
    toml_out::bool_line(out, "clipboard", p.grants.clipboard);
    toml_out::bool_line(out, "sound", p.grants.sound);
    toml_out::bool_line(out, "files", p.grants.files);
  }
  return out;
}

TextRead parse_text(std::string_view text) {
  TextRead out;
  const auto verdict = toml_in::read_document(text, [&](const toml::table& doc) {
    auto parsed = parse(doc);
    if (!parsed) return std::optional<std::string>(std::move(parsed.error()));
    out.roster = settle(std::move(parsed.value()), out.notes);
    return std::optional<std::string>();
  });
  out.too_new = verdict.too_new;
  out.damage = verdict.damage;
  return out;
}

kr_core::Result<ReadResult, StoreError> read(const std::filesystem::path& file) {
  auto text = read_text(file);
  if (!text) return kr_core::Err{std::move(text.error())};
  if (!text->has_value()) return ReadResult{};

  TextRead parsed = parse_text(**text);
  if (parsed.too_new) return kr_core::Err{StoreError(StoreError::TooNew{file})};
  ReadResult out;
  if (!parsed.damage) {
    out.roster = std::move(parsed.roster);
    out.notes = std::move(parsed.notes);
    return out;
  }
  auto backup = backup_damaged(file);
  if (!backup) return kr_core::Err{std::move(backup.error())};
  out.damage = Damage{std::move(backup.value()), std::move(*parsed.damage)};
  return out;
}

Loaded load(const std::filesystem::path& file) {
  auto r = read(file);
  if (r) return Loaded{std::move(r.value()), std::nullopt};
  Loaded out;
  out.read.roster.save_refused = r.error();
  out.error = std::move(r.error());
  return out;
}

std::string damage_warning(const Damage& damage) {
  return "the list of paired computers did not parse (" + damage.error + "); it was kept as " +
         damage.backup.string() + " and no computer is paired now: pair again with `korvane pair`";
}

}  // namespace roster
}  // namespace kr_store
