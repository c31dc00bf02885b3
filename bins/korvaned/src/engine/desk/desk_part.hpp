#pragma once
// The desk table as a part of the engine: what this computer tells the computers it is paired
// with once a second, the tables they told, and the computers those name that are not paired
// here.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/desk/unpaired.hpp"
#include "engine/subsystem.hpp"
#include "kr_store/settings/sections.hpp"

namespace korvaned::engine::desk {

// Tells the paired computers that take desk tables this computer's table once a second when it
// changed, keeps the table each paired computer told, and merges those into the unpaired table.
class DeskTable final : public Subsystem, public DeskNames {
 public:
  // `own_id`: this computer's seat, which the unpaired table leaves out.
  DeskTable(Identity& who, Seats& seats, SettingsStore& settings, LinkSender& link,
            kr_core::id::SeatId own_id);
  // What the screen layout is built from; the engine hands it once the edges part exists.
  void follow_layout(const LayoutView& layout) { layout_ = &layout; }

  bool on_peer_message(const kr_core::id::SeatId& sender,
                       const kr_core::msg::ControlMessage& message) override;
  void step(std::uint64_t now) override;
  std::optional<std::uint64_t> deadline() const override { return tick_ms_; }

  // A computer came up: its desk is told afresh, and the next step tells it this computer's.
  void peer_up(const kr_core::id::SeatId& seat);
  // The round that tells the table: drops what computers no longer connected or paired were
  // sent or told, and sends the table to each that was not sent this very one.
  void round();
  // The tables last sent, and the tables the paired computers told.
  const std::map<kr_core::id::SeatId, kr_core::msg::Desk>& sent() const { return sent_; }
  const std::map<kr_core::id::SeatId, kr_core::msg::Desk>& peer_desks() const {
    return peer_desks_;
  }
  // The computers the paired ones told of that are not paired here (`peers`: the roster, read
  // lock held by the caller).
  std::vector<UnpairedRow> merge_seat_table(const std::vector<kr_store::PeerRecord>& peers) const;
  // The unpaired table with the aliases in force; takes the roster's read lock itself.
  std::vector<UnpairedRow> seat_rows() const;
  // The same table as the layout and the status show it.
  std::vector<kr_api::UnpairedView> unpaired_views() const override;
  void fill_status(kr_api::Status& out) override;
  // Every name in use on the desk: this computer's, the paired computers' in roster order, then
  // the unpaired table's (`peers`: the roster, read lock held by the caller).
  std::vector<std::string> names_in_use(
      const std::vector<kr_store::PeerRecord>& peers) const override;
  // The aliases in force: the stored ones without those that clash.
  kr_store::settings::Aliases seat_columns(const std::vector<kr_store::PeerRecord>& peers) const;

 private:
  void on_desk(const kr_core::id::SeatId& sender, const kr_core::msg::Desk& desk);

  Identity& who_;
  Seats& seats_;
  SettingsStore& settings_;
  LinkSender& link_;
  const LayoutView* layout_ = nullptr;
  kr_core::id::SeatId own_id_;
  // When the next round is due (none: at the next step), what each computer was last sent, and
  // the last table each paired computer told.
  std::optional<std::uint64_t> tick_ms_;
  std::map<kr_core::id::SeatId, kr_core::msg::Desk> sent_;
  std::map<kr_core::id::SeatId, kr_core::msg::Desk> peer_desks_;
};

}  // namespace korvaned::engine::desk
