#pragma once
// The shared monitor: what it shows, the monitor thread's answers, the read timer, the writes
// asked of it and of other computers, and who has it in the status.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/monitor/monitor_handle.hpp"
#include "engine/monitor/monitor_reads.hpp"
#include "engine/monitor/shared_monitor.hpp"
#include "engine/ports/panel.hpp"
#include "engine/subsystem.hpp"

namespace korvaned::engine::monitor {

// The origin a monitor write for another computer carries.
inline constexpr std::uint8_t kPeerWriteOrigin = 1;

// Keeps what the shared monitor shows, reads its input while nobody knows it and carries the
// monitor thread's answers to the move or the guest route that asked for a write.
class Monitor final : public Subsystem, public MonitorHandle {
 public:
  // `shared`: none when no monitor is set up; `panel`: absent when no monitor thread runs.
  Monitor(Identity& who, Seats& seats, const GateView& gate_view, GateDriver& gate_driver,
          ProblemList& problems, const guest::GuestRoute& guest_route,
          std::optional<SharedMonitor> shared, std::shared_ptr<PanelChannel> panel);
  // The layout the shared monitor tells and asks; the engine hands it once the edges part exists.
  void follow_layout(MonitorLayout& layout) { monitor_layout_ = &layout; }

  bool on_worker_event(WorkerEvent& event) override;
  void step(std::uint64_t now) override;
  std::optional<std::uint64_t> deadline() const override;
  void fill_status(kr_api::Status& out) override;

  const std::optional<SharedMonitor>& shared() const override { return shared_; }
  const MonitorShows& shows() const override { return shows_; }
  bool reads_busy() const override { return reads_.busy; }
  std::uint64_t settle_ms() const override;
  bool in_flight() const override;
  void write_for_move(std::uint32_t number, std::uint8_t code) override;
  // Whether the monitor setup here gives `code` a computer or saw it work.
  bool input_known(std::uint8_t code) const override;
  bool write_for_guest(std::uint8_t code) override;
  void peer_asked_to_write(const kr_core::id::SeatId& seat, std::uint64_t epoch,
                           std::uint8_t code) override;
  void peer_wrote(const kr_core::id::SeatId& sender, std::uint64_t epoch,
                  std::uint8_t outcome) override;
  void watch_move() override;
  bool take_switched() override { return std::exchange(switched_, false); }
  bool read_at_edge_push(std::uint64_t now) override;
  void set_follow(bool follow) override;

  // The read timer and what the reads learnt; whether the move under way switched the monitor.
  const MonitorReads& reads() const { return reads_; }
  bool switched() const { return switched_; }
  // Who shows on the shared monitor at input `code`, and that in words.
  MonitorShows input_owner(std::uint8_t code) const;
  std::string shows_text(const MonitorShows& shows);

 private:
  void on_written(const worker::MonitorWritten& written);
  void on_read(const worker::MonitorRead& read);
  void on_key_moved(const worker::MonitorKeyMoved& moved);
  void note_written(std::uint8_t code, std::uint8_t outcome);
  void start_settle(std::uint64_t now);

  Identity& who_;
  Seats& seats_;
  const GateView& gate_view_;
  GateDriver& gate_driver_;
  ProblemList& problems_;
  const guest::GuestRoute& guest_route_;
  MonitorLayout* monitor_layout_ = nullptr;
  std::optional<SharedMonitor> shared_;
  std::shared_ptr<PanelChannel> panel_;
  // What the monitor shows, its reads, the number of the last write for another computer, a
  // write asked of a peer, and whether the move under way switched the monitor.
  MonitorShows shows_;
  MonitorReads reads_;
  std::uint32_t write_number_ = 0;
  struct PeerWrite {
    kr_core::id::SeatId seat;
    std::uint64_t epoch = 0;
    std::uint8_t code = 0;
  };
  std::optional<PeerWrite> peer_write_;
  bool switched_ = false;
};

}  // namespace korvaned::engine::monitor
