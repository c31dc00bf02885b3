#include <fmt/format.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <list>

#include "kr_sys/x11_selection_owner.hpp"
#include "linux/x11_connect.hpp"

namespace kr_sys::x11 {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Larger targets go out in pieces of this size (well under any server's request limit).
constexpr std::size_t kPieceBytes = 256 * 1024;
// Most incremental transfers served at once; a requestor that never takes its pieces is
// dropped when more start.
constexpr std::size_t kMaxTransfers = 16;

struct Transfer {
  xcb_window_t requestor;
  xcb_atom_t property;
  xcb_atom_t type;
  const Bytes* bytes;
  std::size_t sent = 0;
  bool done = false;
};

class XcbClipboardOwner final : public ClipboardOwner {
 public:
  XcbClipboardOwner(xcb_connection_t* c, xcb_screen_t* screen) : c_(c), screen_(screen) {}
  ~XcbClipboardOwner() override { xcb_disconnect(c_); }

  void set_up() {
    clipboard_ = atom("CLIPBOARD");
    targets_atom_ = atom("TARGETS");
    timestamp_atom_ = atom("TIMESTAMP");
    incr_ = atom("INCR");
    stamp_ = atom("KORVANE_TIME");
    win_ = property_window(c_, screen_);
    static const char kClass[] = "korvaned\0korvaned";
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, win_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof kClass, kClass);
    xcb_flush(c_);
  }

  kr_core::Result<kr_core::Unit, std::string> own(std::map<std::string, Bytes> targets) override {
    transfers_.clear();
    offered_.clear();
    for (auto& [name, bytes] : targets) offered_.emplace(atom(name), std::move(bytes));
    // The server's time comes with the notice of a change to one of our own properties.
    xcb_change_property(c_, XCB_PROP_MODE_APPEND, win_, stamp_, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::optional<xcb_timestamp_t> time;
    while (!time && std::chrono::steady_clock::now() < deadline) {
      xcb_generic_event_t* ev = xcb_poll_for_event(c_);
      if (!ev) {
        if (xcb_connection_has_error(c_)) break;
        pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
        ::poll(&p, 1, 20);
        continue;
      }
      if ((ev->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
        const auto* n = reinterpret_cast<xcb_property_notify_event_t*>(ev);
        if (n->window == win_ && n->atom == stamp_) time = n->time;
      } else {
        handle(ev);
      }
      std::free(ev);
    }
    if (!time) return kr_core::Err{std::string("the X server did not tell its time")};
    time_ = *time;
    xcb_set_selection_owner(c_, win_, clipboard_, time_);
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard_), nullptr));
    if (!owner || owner->owner != win_)
      return kr_core::Err{std::string("the X server did not give korvaned the clipboard")};
    owning_ = true;
    return kr_core::kOk;
  }

  bool serve(int timeout_ms) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
        handle(ev);
        std::free(ev);
      }
      xcb_flush(c_);
      if (xcb_connection_has_error(c_)) owning_ = false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (!owning_ || left.count() <= 0) return owning_;
      pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    }
  }

  int fd() const override { return xcb_get_file_descriptor(c_); }

 private:
  xcb_atom_t atom(const std::string& name) { return intern_atom(c_, name); }

  void handle(const xcb_generic_event_t* ev) {
    switch (ev->response_type & 0x7f) {
      case XCB_SELECTION_CLEAR:
        if (reinterpret_cast<const xcb_selection_clear_event_t*>(ev)->selection == clipboard_)
          owning_ = false;
        break;
      case XCB_SELECTION_REQUEST:
        answer(*reinterpret_cast<const xcb_selection_request_event_t*>(ev));
        break;
      case XCB_PROPERTY_NOTIFY:
        next_piece(*reinterpret_cast<const xcb_property_notify_event_t*>(ev));
        break;
      default:
        break;
    }
  }

  void answer(const xcb_selection_request_event_t& req) {
    // Old clients name no property: the target is the property then.
    xcb_atom_t property = req.property == XCB_NONE ? req.target : req.property;
    const bool current = owning_ && req.selection == clipboard_ &&
                         (req.time == XCB_CURRENT_TIME || req.time >= time_);
    auto offered = offered_.find(req.target);
    if (!current) {
      property = XCB_NONE;
    } else if (req.target == targets_atom_) {
      std::vector<xcb_atom_t> list{targets_atom_, timestamp_atom_};
      for (const auto& [a, _] : offered_) list.push_back(a);
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, req.requestor, property, XCB_ATOM_ATOM, 32,
                          static_cast<std::uint32_t>(list.size()), list.data());
    } else if (req.target == timestamp_atom_) {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, req.requestor, property, XCB_ATOM_INTEGER, 32,
                          1, &time_);
    } else if (offered == offered_.end()) {
      property = XCB_NONE;
    } else if (offered->second.size() <= kPieceBytes) {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, req.requestor, property, req.target, 8,
                          static_cast<std::uint32_t>(offered->second.size()),
                          offered->second.data());
    } else {
      // Incremental: the size first; each deletion of the property by the requestor asks for
      // the next piece.
      if (transfers_.size() >= kMaxTransfers) transfers_.pop_front();
      const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
      xcb_change_window_attributes(c_, req.requestor, XCB_CW_EVENT_MASK, &events);
      const auto size = static_cast<std::uint32_t>(offered->second.size());
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, req.requestor, property, incr_, 32, 1, &size);
      transfers_.push_back({req.requestor, property, req.target, &offered->second});
    }
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = req.time;
    n.requestor = req.requestor;
    n.selection = req.selection;
    n.target = req.target;
    n.property = property;
    xcb_send_event(c_, 0, req.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&n));
    xcb_flush(c_);
  }

  void next_piece(const xcb_property_notify_event_t& n) {
    if (n.state != XCB_PROPERTY_DELETE) return;
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
      if (it->requestor != n.window || it->property != n.atom) continue;
      if (it->done) {
        transfers_.erase(it);
        return;
      }
      const std::size_t len = std::min(kPieceBytes, it->bytes->size() - it->sent);
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, it->requestor, it->property, it->type, 8,
                          static_cast<std::uint32_t>(len), it->bytes->data() + it->sent);
      it->sent += len;
      // An empty piece ends the transfer.
      if (len == 0) it->done = true;
      xcb_flush(c_);
      return;
    }
  }

  xcb_connection_t* c_;
  xcb_screen_t* screen_;
  xcb_window_t win_ = XCB_NONE;
  xcb_atom_t clipboard_ = XCB_NONE, targets_atom_ = XCB_NONE, timestamp_atom_ = XCB_NONE,
             incr_ = XCB_NONE, stamp_ = XCB_NONE;
  xcb_timestamp_t time_ = 0;
  bool owning_ = false;
  std::map<xcb_atom_t, Bytes> offered_;
  std::list<Transfer> transfers_;
};

}  // namespace

kr_core::Result<std::unique_ptr<ClipboardOwner>, std::string> open_clipboard_owner(
    const std::string& display) {
  auto x = connect_screen(display);
  if (!x) return kr_core::Err{unreachable_text(display)};
  auto owner = std::make_unique<XcbClipboardOwner>(x->c, x->screen);
  owner->set_up();
  return std::unique_ptr<ClipboardOwner>(std::move(owner));
}

}  // namespace kr_sys::x11
