#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <mutex>

#include "kr_sys/x11_monitors.hpp"
#include "x11_connect.hpp"

namespace kr_sys::x11 {

namespace {

constexpr const char* kNoRandr = "the X server has no RandR 1.5, which lists the monitors";
// The longest EDID read: the base block and up to three extensions, in 32-bit units.
constexpr std::uint32_t kEdidLongs = 512 / 4;
// The longest resource text read, in 32-bit units.
constexpr std::uint32_t kResourceLongs = 64 * 1024 / 4;

class XcbMonitors final : public MonitorReader {
 public:
  XcbMonitors(xcb_connection_t* c, xcb_window_t root) : c_(c), root_(root) {}
  ~XcbMonitors() override { xcb_disconnect(c_); }

  bool set_up() {
    const xcb_query_extension_reply_t* rr = xcb_get_extension_data(c_, &xcb_randr_id);
    if (!rr || !rr->present) return false;
    Reply<xcb_randr_query_version_reply_t> v(
        xcb_randr_query_version_reply(c_, xcb_randr_query_version(c_, 1, 5), nullptr));
    if (!v || (v->major_version == 1 && v->minor_version < 5)) return false;
    Reply<xcb_intern_atom_reply_t> edid(
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 1, 4, "EDID"), nullptr));
    edid_atom_ = edid ? edid->atom : XCB_NONE;
    return true;
  }

  kr_core::Result<std::vector<MonitorFacts>, std::string> monitors() override {
    std::lock_guard lock(mu_);
    Reply<xcb_randr_get_monitors_reply_t> r(
        xcb_randr_get_monitors_reply(c_, xcb_randr_get_monitors(c_, root_, 1), nullptr));
    if (!r) return kr_core::Err{std::string(kNoRandr)};
    std::vector<MonitorFacts> out;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(r.p); it.rem;
         xcb_randr_monitor_info_next(&it)) {
      const xcb_randr_monitor_info_t* m = it.data;
      MonitorFacts f;
      f.monitor_name = atom_name(m->name);
      f.rect = {m->x, m->y, m->width, m->height};
      f.mm_w = m->width_in_millimeters;
      f.mm_h = m->height_in_millimeters;
      if (xcb_randr_monitor_info_outputs_length(m) > 0) {
        const xcb_randr_output_t output = xcb_randr_monitor_info_outputs(m)[0];
        f.output_name = output_name(output);
        f.edid = edid_of(output);
      }
      out.push_back(std::move(f));
    }
    return out;
  }

  std::string resources() override {
    std::lock_guard lock(mu_);
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c_,
                               xcb_get_property(c_, 0, root_, XCB_ATOM_RESOURCE_MANAGER,
                                                XCB_ATOM_STRING, 0, kResourceLongs),
                               nullptr));
    if (!r || r->format != 8) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(r.p)),
                       static_cast<std::size_t>(xcb_get_property_value_length(r.p)));
  }

 private:
  std::string atom_name(xcb_atom_t atom) {
    Reply<xcb_get_atom_name_reply_t> r(
        xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, atom), nullptr));
    if (!r) return {};
    return std::string(xcb_get_atom_name_name(r.p),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(r.p)));
  }

  std::optional<std::string> output_name(xcb_randr_output_t output) {
    Reply<xcb_randr_get_output_info_reply_t> r(xcb_randr_get_output_info_reply(
        c_, xcb_randr_get_output_info(c_, output, XCB_CURRENT_TIME), nullptr));
    if (!r) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(r.p)),
                       static_cast<std::size_t>(xcb_randr_get_output_info_name_length(r.p)));
  }

  std::vector<std::uint8_t> edid_of(xcb_randr_output_t output) {
    if (edid_atom_ == XCB_NONE) return {};
    Reply<xcb_randr_get_output_property_reply_t> r(xcb_randr_get_output_property_reply(
        c_,
        xcb_randr_get_output_property(c_, output, edid_atom_, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                      kEdidLongs, 0, 0),
        nullptr));
    if (!r || r->format != 8) return {};
    const std::uint8_t* data = xcb_randr_get_output_property_data(r.p);
    return {data, data + xcb_randr_get_output_property_data_length(r.p)};
  }

  std::mutex mu_;
  xcb_connection_t* c_;
  xcb_window_t root_;
  xcb_atom_t edid_atom_ = XCB_NONE;
};

}  // namespace

kr_core::Result<std::unique_ptr<MonitorReader>, std::string> open_monitor_reader(
    std::optional<std::string> display) {
  auto connected = connect_display(std::move(display));
  if (!connected) return kr_core::Err{std::move(connected).error()};
  auto reader = std::make_unique<XcbMonitors>(connected.value().c, connected.value().screen->root);
  if (!reader->set_up()) {
    return kr_core::Err{unreachable_text(connected.value().name) + ": " + kNoRandr};
  }
  return std::unique_ptr<MonitorReader>(std::move(reader));
}

}  // namespace kr_sys::x11
