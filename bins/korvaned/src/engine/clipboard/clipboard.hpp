#pragma once
// The clipboard that follows the keyboard: reads asked of the clipboard thread for the computer
// the keyboard goes to or comes back from, what that thread reports, clips from other computers
// accepted once per route, and the shared clipboard setting.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/clipboard_result.hpp"
#include "engine/ports/clipboard.hpp"
#include "engine/ports/files.hpp"
#include "engine/requests/done.hpp"
#include "engine/subsystem.hpp"
#include "kr_link/link.hpp"

namespace korvaned::engine::clipboard {

// After a route's keys were let go, the clipboard that came back is the route's this long.
inline constexpr std::uint64_t kRouteClipMarkerMs = 2000;
// An announced clipboard image is awaited this long.
inline constexpr std::uint64_t kImageMarkerMs = 120000;
// The most clipboard text that goes to or is taken from another computer.
inline constexpr std::size_t kClipTextLimit = 1048576;

// The route whose keys were let go last, while the clipboard that comes back belongs to it.
struct ClipMarker {
  kr_core::id::SeatId seat;
  std::uint32_t epoch = 0;
  std::uint64_t until = 0;
};
// The clipboard content last sent to or taken from a seat during one route.
struct ClipExchange {
  kr_core::id::SeatId seat;
  std::uint64_t generation = 0;
  std::uint64_t digest = 0;
  bool operator==(const ClipExchange&) const = default;
};
// An image another computer began to send, awaited until `until`.
struct ImageMarker {
  kr_core::id::SeatId seat;
  std::uint64_t generation = 0;
  std::uint64_t until = 0;
};

// Sends this computer's clipboard along with the keyboard and takes the one clip of a route from
// another computer, through the clipboard thread.
class Clipboard final : public Subsystem {
 public:
  // `thread`: absent when no clipboard thread runs; `slot`: the image slot shared with it;
  // `files`: absent when the file transfer does not run here.
  Clipboard(Identity& who, Seats& seats, const GateView& gate_view, SettingsStore& settings,
            LinkSender& link, ProblemList& problems, const guest::GuestRoute& guest_route,
            std::shared_ptr<ClipboardChannel> thread, std::shared_ptr<ImageSlot> slot,
            std::shared_ptr<FilesService> files);

  // A Release from the guest sends the clipboard back to it; the message is left for the rest
  // of the engine all the same (false).
  bool on_peer_message(const kr_core::id::SeatId& sender,
                       const kr_core::msg::ControlMessage& message) override;
  bool on_worker_event(WorkerEvent& event) override;
  bool on_link_event(kr_link::LinkEvent& event) override;
  // Notes a new guest and drops the markers whose time ran out.
  void step(std::uint64_t now) override;
  bool answer(kr_api::RequestItem& item) override;
  void fill_status(kr_api::Status& out) override;

  // What the engine's route code tells this part. A route to `seat` under `epoch` was activated:
  // the clipboard is read for it when it goes there.
  void route_activated(const kr_core::id::SeatId& seat, std::uint32_t epoch);
  // That route's keys were let go: the clip that comes back from `seat` is the route's for a
  // while.
  void keys_let_go(const kr_core::id::SeatId& seat, std::uint32_t epoch);
  // This computer woke from sleep: no clip or image from before is awaited any more.
  void woke();

  // The route's clip marker, the clip last exchanged and why the clipboard cannot follow here.
  const std::optional<ClipMarker>& route_clip_marker() const { return route_clip_marker_; }
  const std::optional<ClipExchange>& last_clip_exchange() const { return last_clip_exchange_; }
  const std::optional<std::string>& problem() const { return clipboard_problem_; }

 private:
  bool clipboard_granted(const kr_core::id::SeatId& seat) const;
  bool seat_has(const kr_core::id::SeatId& seat, std::string_view feature) const;
  // The clipboard may go to the seat: it follows here, the seat's grant, the seat takes text.
  bool clipboard_goes_to(const kr_core::id::SeatId& seat) const;
  void ask_clipboard_read(ClipDirection direction, std::uint64_t generation,
                          const kr_core::id::SeatId& seat);
  void refresh_guest(std::uint64_t now);
  void on_clipboard_result(ClipboardResult result);
  void on_clipboard_read(clip::Read read);
  void on_files_for_clipboard(const kr_core::id::SeatId& seat, std::vector<std::string> paths);
  // True when `exchange` is the clip last exchanged in this route; going back, it says so.
  bool came_from(const ClipExchange& exchange, bool say_skip, std::string_view name,
                 std::string_view what);
  void send_clipboard_text(const kr_core::id::SeatId& seat, std::uint64_t generation, bool say_skip,
                           const std::string& text);
  void send_clipboard_image(const kr_core::id::SeatId& seat, std::uint64_t generation,
                            bool say_skip, kr_input::clipboard::ClipContent content);
  void offer_clipboard_files(const kr_core::id::SeatId& seat, std::uint64_t generation,
                             std::vector<std::string> paths);
  // Logs `refusal` (the sender's name twice) and gives false when the sender's clip is not taken.
  bool clipboard_taken_from(const kr_core::id::SeatId& sender, std::string_view refusal);
  // Clears the marker that awaits this clip and gives true, or gives false when none does.
  bool take_route_clip(const kr_core::id::SeatId& sender, std::uint64_t generation);
  void on_clipboard_item(const kr_core::id::SeatId& sender, std::uint64_t generation,
                         std::string text);
  void on_image_started(const kr_core::id::SeatId& sender, std::uint64_t generation);
  void on_clipboard_image(const kr_core::id::SeatId& sender, kr_link::ClipboardImage image);
  // Whether the clipboard follows the keyboard: answered once saved.
  void set_follow(bool follow, const requests::Answer& answer);

  Identity& who_;
  Seats& seats_;
  const GateView& gate_view_;
  SettingsStore& settings_;
  LinkSender& link_;
  ProblemList& problems_;
  const guest::GuestRoute& guest_route_;
  std::shared_ptr<ClipboardChannel> thread_;
  std::shared_ptr<ImageSlot> slot_;
  std::shared_ptr<FilesService> files_;
  // The marker of the route whose keys were let go; the guest route last seen, and the clip
  // awaited from that guest when its input leaves; the image under way.
  std::optional<ClipMarker> route_clip_marker_;
  std::optional<std::pair<kr_core::id::SeatId, std::uint64_t>> guest_seen_;
  std::optional<std::pair<kr_core::id::SeatId, std::uint64_t>> guest_clip_marker_;
  std::optional<ImageMarker> image_marker_;
  // The clip last exchanged, the files last offered, why the clipboard cannot follow here, and
  // how many images were handed to the clipboard thread.
  std::optional<ClipExchange> last_clip_exchange_;
  std::optional<ClipExchange> last_files_offer_;
  std::optional<std::string> clipboard_problem_;
  std::uint64_t images_handed_ = 0;
};

}  // namespace korvaned::engine::clipboard
