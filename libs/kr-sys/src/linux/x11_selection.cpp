#include <fmt/format.h>
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "kr_sys/x11_selection.hpp"
#include "linux/x11_connect.hpp"

namespace kr_sys::x11 {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Most targets one owner may list; more are not looked at.
constexpr std::size_t kMaxTargets = 1024;

class XcbClipboardSelection final : public ClipboardSelection {
 public:
  XcbClipboardSelection(xcb_connection_t* c, xcb_screen_t* screen) : c_(c), screen_(screen) {}
  ~XcbClipboardSelection() override { xcb_disconnect(c_); }

  std::optional<std::string> set_up() {
    clipboard_ = atom("CLIPBOARD");
    targets_ = atom("TARGETS");
    incr_ = atom("INCR");
    property_ = atom("KORVANE_SELECTION");
    wm_class_ = atom("WM_CLASS");
    win_ = property_window(c_, screen_);
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_xfixes_id);
    if (!ext || !ext->present) return "the X server has no XFixes extension";
    xfixes_event_ = ext->first_event + XCB_XFIXES_SELECTION_NOTIFY;
    Reply<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 5, 0), nullptr));
    if (!version) return "the X server's XFixes extension did not answer";
    xcb_xfixes_select_selection_input(c_, win_, clipboard_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    xcb_flush(c_);
    if (xcb_connection_has_error(c_)) return "the X connection broke while it was set up";
    return std::nullopt;
  }

  std::uint64_t owner_changes() override {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
      note(ev);
      std::free(ev);
    }
    return changes_;
  }

  int fd() const override { return xcb_get_file_descriptor(c_); }

  std::string owner_name() override {
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard_), nullptr));
    if (!owner || owner->owner == XCB_NONE) return "another program";
    for (const xcb_atom_t name : {wm_class_, xcb_atom_t{XCB_ATOM_WM_NAME}}) {
      Reply<xcb_get_property_reply_t> prop(xcb_get_property_reply(
          c_, xcb_get_property(c_, 0, owner->owner, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
          nullptr));
      if (!prop || prop->format != 8) continue;
      const auto* text = static_cast<const char*>(xcb_get_property_value(prop.p));
      const std::size_t len = static_cast<std::size_t>(xcb_get_property_value_length(prop.p));
      std::string value(text, len);
      if (name == wm_class_) {
        // "instance\0class\0": the class names the program.
        const std::size_t zero = value.find('\0');
        if (zero == std::string::npos) continue;
        value = value.substr(zero + 1);
        value = value.substr(0, value.find('\0'));
      }
      if (!value.empty()) return value;
    }
    return "another program";
  }

  kr_core::Result<std::vector<std::string>, SelectionFailure> targets() override {
    auto bytes = fetch_atom(targets_);
    if (!bytes) return kr_core::Err{bytes.error()};
    const std::size_t count = std::min(bytes->size() / 4, kMaxTargets);
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    for (std::size_t i = 0; i < count; ++i) {
      xcb_atom_t a;
      std::memcpy(&a, bytes->data() + 4 * i, 4);
      cookies.push_back(xcb_get_atom_name(c_, a));
    }
    std::vector<std::string> names;
    for (auto cookie : cookies) {
      Reply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(c_, cookie, nullptr));
      if (!name) continue;
      names.emplace_back(xcb_get_atom_name_name(name.p),
                         static_cast<std::size_t>(xcb_get_atom_name_name_length(name.p)));
    }
    return names;
  }

  kr_core::Result<Bytes, SelectionFailure> fetch(const std::string& target) override {
    return fetch_atom(atom(target));
  }

 private:
  xcb_atom_t atom(const std::string& name) {
    auto it = atoms_.find(name);
    if (it != atoms_.end()) return it->second;
    const xcb_atom_t a = intern_atom(c_, name);
    atoms_.emplace(name, a);
    return a;
  }

  void note(const xcb_generic_event_t* ev) {
    if ((ev->response_type & 0x7f) == xfixes_event_) ++changes_;
  }

  // Waits for an event `match` takes, up to the step limit; every other event is noted and
  // dropped. Null when the owner stayed silent or the connection broke.
  xcb_generic_event_t* wait_for(const std::function<bool(const xcb_generic_event_t*)>& match) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kSelectionStepMs);
    xcb_flush(c_);
    for (;;) {
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
        note(ev);
        if (match(ev)) return ev;
        std::free(ev);
      }
      if (xcb_connection_has_error(c_)) return nullptr;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    }
  }

  SelectionFailure lost() const {
    return {xcb_connection_has_error(c_) ? SelectionFailure::Kind::Broken
                                         : SelectionFailure::Kind::Silent,
            0};
  }

  void drop_property() {
    xcb_delete_property(c_, win_, property_);
    xcb_flush(c_);
  }

  kr_core::Result<Bytes, SelectionFailure> fetch_atom(xcb_atom_t target) {
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard_), nullptr));
    if (!owner) return kr_core::Err{SelectionFailure{SelectionFailure::Kind::Broken, 0}};
    if (owner->owner == XCB_NONE)
      return kr_core::Err{SelectionFailure{SelectionFailure::Kind::NoOwner, 0}};
    if (target == XCB_NONE)
      return kr_core::Err{SelectionFailure{SelectionFailure::Kind::Refused, 0}};
    drop_property();
    xcb_convert_selection(c_, win_, clipboard_, target, property_, XCB_CURRENT_TIME);
    xcb_generic_event_t* ev = wait_for([&](const xcb_generic_event_t* e) {
      if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
      const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
      return n->requestor == win_ && n->selection == clipboard_ && n->target == target;
    });
    if (!ev) return kr_core::Err{lost()};
    const xcb_atom_t answered = reinterpret_cast<xcb_selection_notify_event_t*>(ev)->property;
    std::free(ev);
    if (answered == XCB_NONE)
      return kr_core::Err{SelectionFailure{SelectionFailure::Kind::Refused, 0}};

    constexpr std::uint32_t kWords = kMaxSelectionBytes / 4 + 1;
    Reply<xcb_get_property_reply_t> first(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, win_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, kWords),
        nullptr));
    if (!first) return kr_core::Err{SelectionFailure{SelectionFailure::Kind::Broken, 0}};
    if (first->type != incr_) {
      const std::size_t len = static_cast<std::size_t>(xcb_get_property_value_length(first.p));
      const std::size_t size = len + first->bytes_after;
      drop_property();
      if (size > kMaxSelectionBytes)
        return kr_core::Err{SelectionFailure{SelectionFailure::Kind::TooBig, size}};
      const auto* v = static_cast<const std::uint8_t*>(xcb_get_property_value(first.p));
      return Bytes(v, v + len);
    }

    // Incremental: deleting the property asks for the next piece; an empty piece ends it.
    Bytes out;
    drop_property();
    for (;;) {
      xcb_generic_event_t* piece = wait_for([&](const xcb_generic_event_t* e) {
        if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto* n = reinterpret_cast<const xcb_property_notify_event_t*>(e);
        return n->window == win_ && n->atom == property_ && n->state == XCB_PROPERTY_NEW_VALUE;
      });
      if (!piece) return kr_core::Err{lost()};
      std::free(piece);
      Reply<xcb_get_property_reply_t> part(xcb_get_property_reply(
          c_, xcb_get_property(c_, 1, win_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, kWords),
          nullptr));
      if (!part) return kr_core::Err{SelectionFailure{SelectionFailure::Kind::Broken, 0}};
      xcb_flush(c_);
      const std::size_t len = static_cast<std::size_t>(xcb_get_property_value_length(part.p));
      if (len == 0 && part->bytes_after == 0) return out;
      if (len + part->bytes_after > kMaxSelectionBytes - out.size())
        return kr_core::Err{
            SelectionFailure{SelectionFailure::Kind::TooBig, out.size() + len + part->bytes_after}};
      const auto* v = static_cast<const std::uint8_t*>(xcb_get_property_value(part.p));
      out.insert(out.end(), v, v + len);
    }
  }

  xcb_connection_t* c_;
  xcb_screen_t* screen_;
  xcb_window_t win_ = XCB_NONE;
  xcb_atom_t clipboard_ = XCB_NONE, targets_ = XCB_NONE, incr_ = XCB_NONE, property_ = XCB_NONE,
             wm_class_ = XCB_NONE;
  std::uint8_t xfixes_event_ = 0;
  std::uint64_t changes_ = 0;
  std::map<std::string, xcb_atom_t> atoms_;
};

}  // namespace

kr_core::Result<std::unique_ptr<ClipboardSelection>, std::string> open_clipboard_selection(
    const std::string& display) {
  const std::string unreachable = unreachable_text(display);
  auto x = connect_screen(display);
  if (!x) return kr_core::Err{unreachable};
  auto selection = std::make_unique<XcbClipboardSelection>(x->c, x->screen);
  if (auto problem = selection->set_up())
    return kr_core::Err{fmt::format("{}: {}", unreachable, *problem)};
  return std::unique_ptr<ClipboardSelection>(std::move(selection));
}

}  // namespace kr_sys::x11
