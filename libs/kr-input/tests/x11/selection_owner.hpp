#pragma once

// Another program owning CLIPBOARD, played by the test: it serves a few targets, or answers
// nothing, or takes the selection again as it is asked, to change owners during a read.

#include <poll.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace kr_input::testing {

class SelectionOwner {
 public:
  struct Options {
    std::map<std::string, std::string> targets;
    bool silent = false;
    int retakes = 0;  // how many requests make it take the selection again first
  };

  SelectionOwner(const std::string& display, Options options)
      : c_(xcb_connect(display.c_str(), nullptr)), options_(std::move(options)) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    win_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, win_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    static const char kClass[] = "owner\0SlowOwner";
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, win_, atom("WM_CLASS"), XCB_ATOM_STRING, 8,
                        sizeof kClass, kClass);
    clipboard_ = atom("CLIPBOARD");
    take();
    thread_ = std::thread([this] { serve(); });
  }
  ~SelectionOwner() {
    stop_ = true;
    thread_.join();
    xcb_disconnect(c_);
  }
  int requests() const { return requests_; }

 private:
  xcb_atom_t atom(const std::string& name) {
    auto* r = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_NONE;
    std::free(r);
    return a;
  }
  std::string name(xcb_atom_t a) {
    auto* r = xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, a), nullptr);
    std::string s = r ? std::string(xcb_get_atom_name_name(r),
                                    static_cast<std::size_t>(xcb_get_atom_name_name_length(r)))
                      : "";
    std::free(r);
    return s;
  }
  void take() {
    xcb_set_selection_owner(c_, win_, clipboard_, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // round trip
  }

  void serve() {
    while (!stop_) {
      xcb_flush(c_);
      pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
      ::poll(&p, 1, 50);
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
        if ((ev->response_type & 0x7f) == XCB_SELECTION_REQUEST)
          answer(*reinterpret_cast<xcb_selection_request_event_t*>(ev));
        std::free(ev);
      }
    }
  }

  void answer(const xcb_selection_request_event_t& req) {
    ++requests_;
    if (options_.silent) return;
    if (options_.retakes > 0) {
      --options_.retakes;
      take();
    }
    xcb_atom_t property = req.property;
    const std::string target = name(req.target);
    if (target == "TARGETS") {
      std::vector<xcb_atom_t> atoms{req.target};
      for (const auto& [t, _] : options_.targets) atoms.push_back(atom(t));
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, req.requestor, property, XCB_ATOM_ATOM, 32,
                          static_cast<std::uint32_t>(atoms.size()), atoms.data());
    } else if (auto it = options_.targets.find(target); it != options_.targets.end()) {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, req.requestor, property, req.target, 8,
                          static_cast<std::uint32_t>(it->second.size()), it->second.data());
    } else {
      property = XCB_NONE;
    }
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = req.time;
    n.requestor = req.requestor;
    n.selection = req.selection;
    n.target = req.target;
    n.property = property;
    xcb_send_event(c_, 0, req.requestor, 0, reinterpret_cast<const char*>(&n));
    xcb_flush(c_);
  }

  xcb_connection_t* c_;
  Options options_;
  xcb_window_t win_ = XCB_NONE;
  xcb_atom_t clipboard_ = XCB_NONE;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace kr_input::testing
