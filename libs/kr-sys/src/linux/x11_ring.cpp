#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "kr_sys/x11_ring.hpp"
#include "x11_connect.hpp"

namespace kr_sys::x11 {

namespace {

// Rows sent in one PutImage request, well below the smallest request limit for any side.
constexpr std::uint32_t kRowsPerPut = 32;
// Up to this many 32-bit units of the X resources are read.
constexpr std::uint32_t kResourceLongs = 1 << 16;

// A 32-bit TrueColor visual of the screen, for a window with an alpha channel; 0 without one.
xcb_visualid_t argb_visual(xcb_screen_t* screen) {
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
    if (d.data->depth != 32) continue;
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) return v.data->visual_id;
    }
  }
  return 0;
}

class XcbRingWindow final : public RingWindow {
 public:
  XcbRingWindow(xcb_connection_t* c, xcb_screen_t* screen, int screen_number)
      : c_(c), screen_(screen) {
    compositor_ = intern_atom(c_, "_NET_WM_CM_S" + std::to_string(screen_number));
    std::uint8_t depth = screen->root_depth;
    xcb_visualid_t visual = argb_visual(screen);
    xcb_colormap_t colormap = XCB_COPY_FROM_PARENT;
    if (visual != 0) {
      depth = 32;
      colormap = xcb_generate_id(c_);
      xcb_create_colormap(c_, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, visual);
    } else {
      visual = screen->root_visual;
    }
    depth_ = depth;
    win_ = xcb_generate_id(c_);
    // Value order follows the mask bits: background pixel, border pixel, override-redirect,
    // colormap.
    const std::uint32_t values[] = {0, 0, 1, colormap};
    std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT;
    if (colormap != XCB_COPY_FROM_PARENT) mask |= XCB_CW_COLORMAP;
    xcb_create_window(c_, depth, win_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      visual, mask, values);
    const std::string name = kRingWindowName;
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, win_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(name.size()), name.data());
    // No input region: clicks go to whatever lies beneath.
    xcb_shape_rectangles(c_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, win_,
                         0, 0, 0, nullptr);
    gc_ = xcb_generate_id(c_);
    xcb_create_gc(c_, gc_, win_, 0, nullptr);
    xcb_flush(c_);
  }
  ~XcbRingWindow() override { xcb_disconnect(c_); }

  std::optional<RingPoint> pointer() override {
    Reply<xcb_query_pointer_reply_t> r(
        xcb_query_pointer_reply(c_, xcb_query_pointer(c_, screen_->root), nullptr));
    if (!r || !r->same_screen) return std::nullopt;
    return RingPoint{r->root_x, r->root_y};
  }

  bool pointer_held() override {
    // Taking the pointer ourselves fails exactly when another client holds it.
    Reply<xcb_grab_pointer_reply_t> r(xcb_grab_pointer_reply(
        c_,
        xcb_grab_pointer(c_, 0, screen_->root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                         XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
        nullptr));
    if (!r) return false;
    if (r->status == XCB_GRAB_STATUS_SUCCESS) {
      // Wait until the server let go again, so no other program finds it taken by us.
      xcb_ungrab_pointer(c_, XCB_CURRENT_TIME);
      std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
      return false;
    }
    return r->status == XCB_GRAB_STATUS_ALREADY_GRABBED || r->status == XCB_GRAB_STATUS_FROZEN;
  }

  std::string resources() override {
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c_,
                               xcb_get_property(c_, 0, screen_->root, XCB_ATOM_RESOURCE_MANAGER,
                                                XCB_ATOM_STRING, 0, kResourceLongs),
                               nullptr));
    if (!r || r->format != 8) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(r.p)),
                       static_cast<std::size_t>(xcb_get_property_value_length(r.p)));
  }

  void show(std::int32_t x, std::int32_t y, std::uint32_t side,
            std::span<const std::uint32_t> pixels) override {
    if (side == 0 || pixels.size() < std::size_t{side} * side) return;
    const std::uint32_t geometry[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                      side, side, XCB_STACK_MODE_ABOVE};
    xcb_configure_window(c_, win_,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_STACK_MODE,
                         geometry);
    shape_to(side, pixels);
    if (!mapped_) {
      xcb_map_window(c_, win_);
      mapped_ = true;
    }
    for (std::uint32_t row = 0; row < side; row += kRowsPerPut) {
      const std::uint32_t rows = std::min(kRowsPerPut, side - row);
      const std::size_t first = std::size_t{row} * side;
      xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, win_, gc_, static_cast<std::uint16_t>(side),
                    static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(row), 0, depth_,
                    static_cast<std::uint32_t>(std::size_t{rows} * side * 4),
                    reinterpret_cast<const std::uint8_t*>(pixels.data() + first));
    }
    xcb_flush(c_);
  }

  void hide() override {
    if (!mapped_) return;
    xcb_unmap_window(c_, win_);
    mapped_ = false;
    xcb_flush(c_);
  }

  int fd() const override { return xcb_get_file_descriptor(c_); }

  bool drain() override {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) std::free(e);
    return xcb_connection_has_error(c_) == 0;
  }

 private:
  bool composited() {
    if (compositor_ == XCB_NONE) return false;
    Reply<xcb_get_selection_owner_reply_t> r(
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, compositor_), nullptr));
    return r && r->owner != XCB_NONE;
  }

  // With a compositor the alpha channel blends and the window keeps its whole square; without
  // one, only the pixels with some opacity remain, as runs of each row.
  void shape_to(std::uint32_t side, std::span<const std::uint32_t> pixels) {
    if (composited()) {
      xcb_shape_mask(c_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, win_, 0, 0, XCB_NONE);
      return;
    }
    runs_.clear();
    for (std::uint32_t y = 0; y < side; ++y) {
      std::uint32_t x = 0;
      while (x < side) {
        while (x < side && (pixels[std::size_t{y} * side + x] >> 24) == 0) ++x;
        const std::uint32_t start = x;
        while (x < side && (pixels[std::size_t{y} * side + x] >> 24) != 0) ++x;
        if (x > start) {
          runs_.push_back({static_cast<std::int16_t>(start), static_cast<std::int16_t>(y),
                           static_cast<std::uint16_t>(x - start), 1});
        }
      }
    }
    xcb_shape_rectangles(c_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED,
                         win_, 0, 0, static_cast<std::uint32_t>(runs_.size()), runs_.data());
  }

  xcb_connection_t* c_;
  xcb_screen_t* screen_;
  xcb_window_t win_ = 0;
  xcb_gcontext_t gc_ = 0;
  xcb_atom_t compositor_ = XCB_NONE;
  std::uint8_t depth_ = 24;
  bool mapped_ = false;
  std::vector<xcb_rectangle_t> runs_;
};

}  // namespace

kr_core::Result<std::unique_ptr<RingWindow>, std::string> open_ring_window(
    const std::string& display) {
  int screen_number = 0;
  xcb_connection_t* c = connect_one_at_a_time(display, &screen_number);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return kr_core::Err{unreachable_text(display)};
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
  if (!it.rem || !shape || !shape->present) {
    xcb_disconnect(c);
    return kr_core::Err{std::string("the X server has no SHAPE extension")};
  }
  return std::unique_ptr<RingWindow>(std::make_unique<XcbRingWindow>(c, it.data, screen_number));
}

}  // namespace kr_sys::x11
