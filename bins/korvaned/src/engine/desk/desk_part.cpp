// The desk table as a part of the engine: what this computer tells the computers it is paired
// with once a second, the tables they told, and the computers those name that are not paired
// here.

#include "engine/desk/desk_part.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "engine/desk/alias_clashes.hpp"
#include "engine/desk/desk_table.hpp"
#include "engine/edge/screen_layout.hpp"
#include "engine/log_target.hpp"
#include "kr_api/status.hpp"
#include "kr_core/gate/word.hpp"
#include "kr_link/link.hpp"
#include "kr_rt/log.hpp"
#include "kr_store/roster_writer.hpp"
#include "kr_store/settings/settings.hpp"

namespace korvaned::engine::desk {
namespace {

namespace msg = kr_core::msg;
using kr_core::gate::add_ms;
using kr_core::id::SeatId;

constexpr std::string_view kDeskFeature = "desk.peers.v1";
// The table goes round this often.
constexpr std::uint64_t kSeatTickMs = 1000;

}  // namespace

DeskTable::DeskTable(Identity& who, Seats& seats, SettingsStore& settings, LinkSender& link,
                     SeatId own_id)
    : who_(who), seats_(seats), settings_(settings), link_(link), own_id_(std::move(own_id)) {}

bool DeskTable::on_peer_message(const SeatId& sender, const msg::ControlMessage& message) {
  const auto* desk = message.as<msg::Desk>();
  if (!desk) return false;
  on_desk(sender, *desk);
  return true;
}

void DeskTable::step(std::uint64_t now) {
  if (tick_ms_ && now < *tick_ms_) return;
  tick_ms_ = add_ms(now, kSeatTickMs);
  round();
}

void DeskTable::peer_up(const SeatId& seat) {
  peer_desks_.erase(seat);
  tick_ms_.reset();
}

void DeskTable::round() {
  const std::vector<SeatId> recipients = seats_.seats_with(kDeskFeature, std::nullopt);
  std::erase_if(sent_, [&](const auto& sent) {
    return std::find(recipients.begin(), recipients.end(), sent.first) == recipients.end();
  });

  std::vector<DeskSource> sources;
  {
    kr_store::SharedRoster& roster = seats_.roster();
    std::shared_lock lock(roster.lock);
    const auto& peers = roster.roster.peers;
    std::erase_if(peer_desks_, [&](const auto& told) {
      return std::none_of(peers.begin(), peers.end(),
                          [&](const kr_store::PeerRecord& p) { return p.id == told.first; });
    });
    if (recipients.empty()) return;
    for (const auto& p : peers) {
      if (sources.size() == kDeskRows) break;
      sources.push_back(DeskSource{p.id, p.name, p.platform, std::nullopt, std::nullopt});
    }
  }

  const auto& places = settings_.settings().layout.seats;
  std::optional<kr_store::settings::DeskPoint> own;
  if (auto name = kr_core::id::SeatName::parse(who_.own_name()); name.ok()) {
    if (auto it = places.find(name.value()); it != places.end()) own = it->second;
  }
  const edge::LayoutSources layout = layout_->layout_sources();
  for (auto& s : sources) {
    if (auto it = places.find(s.name); it != places.end()) s.place = it->second;
    s.screens = edge::seat_displays(layout, s.id, s.name.view());
    if (!s.screens && layout.peer_displays) {
      if (auto told = layout.peer_displays->find(s.id); told != layout.peer_displays->end()) {
        s.screens = told->second;
      }
    }
  }
  const msg::Desk table = build_desk(own, sources);

  for (const SeatId& to : recipients) {
    if (auto sent = sent_.find(to); sent != sent_.end() && sent->second == table) continue;
    if (link_.send(to, table).ok()) sent_.insert_or_assign(to, table);
  }
}

void DeskTable::on_desk(const SeatId& sender, const msg::Desk& desk) {
  if (!seats_.is_paired(sender)) return;
  if (auto old = peer_desks_.find(sender); old != peer_desks_.end() && old->second == desk) return;
  std::string names;
  for (const auto& s : desk.seats) {
    if (!names.empty()) names += ", ";
    names += s.name.str();
  }
  if (names.empty()) names = "no other computer";
  kr_rt::log::info(kTarget, fmt::format("{} is paired with: {}", who_.seat_name(sender), names));
  peer_desks_[sender] = desk;
}

std::vector<UnpairedRow> DeskTable::merge_seat_table(
    const std::vector<kr_store::PeerRecord>& peers) const {
  std::vector<Paired> roster;
  roster.reserve(peers.size());
  for (const auto& p : peers) roster.push_back({p.id, p.name.str()});
  return desk::merge_seat_table(own_id_, who_.own_name(), roster, peer_desks_,
                                settings_.settings().layout.seats);
}

std::vector<std::string> DeskTable::names_in_use(
    const std::vector<kr_store::PeerRecord>& peers) const {
  std::vector<std::string> names{who_.own_name()};
  for (const auto& p : peers) names.push_back(p.name.str());
  for (auto& row : merge_seat_table(peers)) names.push_back(std::move(row.name));
  return names;
}

kr_store::settings::Aliases DeskTable::seat_columns(
    const std::vector<kr_store::PeerRecord>& peers) const {
  kr_store::settings::Aliases in_force = settings_.settings().aliases;
  (void)seat_range_iter(in_force.seats, names_in_use(peers));
  return in_force;
}

std::vector<UnpairedRow> DeskTable::seat_rows() const {
  std::vector<UnpairedRow> rows;
  kr_store::settings::Aliases in_force;
  {
    kr_store::SharedRoster& roster = seats_.roster();
    std::shared_lock lock(roster.lock);
    rows = merge_seat_table(roster.roster.peers);
    in_force = seat_columns(roster.roster.peers);
  }
  for (auto& row : rows) {
    auto name = kr_core::id::SeatName::parse(row.name);
    if (!name.ok()) continue;
    if (auto it = in_force.seats.find(name.value()); it != in_force.seats.end()) {
      row.alias = it->second;
    }
  }
  return rows;
}

std::vector<kr_api::UnpairedView> DeskTable::unpaired_views() const {
  std::vector<kr_api::UnpairedView> out;
  for (auto& row : seat_rows()) {
    kr_api::UnpairedView v;
    v.name = std::move(row.name);
    v.alias = std::move(row.alias);
    v.fingerprint = std::move(row.fingerprint);
    v.os = row.platform;
    v.via = std::move(row.via);
    if (row.at) v.at = kr_api::Placement{row.at->x, row.at->y};
    if (row.size) v.size = std::array<std::uint32_t, 2>{row.size->w, row.size->h};
    out.push_back(std::move(v));
  }
  return out;
}

void DeskTable::fill_status(kr_api::Status& out) {
  out.unpaired = unpaired_views();
}

}  // namespace korvaned::engine::desk
