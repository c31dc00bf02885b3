// Choosing the one display a monitor command works on, and what to say when none answers.

#include <fmt/format.h>

#include "kr_core/debug_text.hpp"
#include "kr_ddc/session.hpp"

namespace kr_ddc {

std::string display_report() {
  return display_report(session::Platform{});
}

std::string display_report(const session::Platform& platform) {
  std::string text =
      "No DDC-capable displays found.\n\nThis is not the same as having no monitor attached.\n\n"
      "Likely causes:\n\n"
      "  * The display is asleep or the screen is locked. DDC enumeration returns\n"
      "    nothing while a panel is dark, even though the OS still lists it.\n"
      "    Wake the display and try again.\n"
      "  * The monitor has no DDC-capable input on this connection.\n";
  bool any_device = false;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(platform.dev_root, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename().string().starts_with("i2c-")) {
      any_device = true;
      break;
    }
  }
  if (!any_device) {
    return text +
           "  * No /dev/i2c-* exists: the i2c-dev module is not loaded (`sudo modprobe "
           "i2c-dev`).\n";
  }
  for (const auto& [name, bus] : kr_sys::connector_buses(platform.sysfs_root)) {
    const auto device = platform.dev_root / ("i2c-" + std::to_string(bus));
    if (auto error = kr_sys::open_error(device)) {
      text +=
          fmt::format("  * {} cannot be opened: {}. Its group (i2c on Debian) must include you.\n",
                      device.string(), error.message());
    }
  }
  return text;
}

}  // namespace kr_ddc

namespace kr_ddc::session {

kr_core::Result<Display, SelectError> select_display(const std::optional<std::string>& selector) {
  return select_display(selector, Platform{});
}

kr_core::Result<Display, SelectError> select_display(const std::optional<std::string>& selector,
                                                     const Platform& platform,
                                                     const ShownLabel& shown) {
  auto displays = enumerate(platform);
  if (displays.empty()) return kr_core::Err{SelectError{false, display_report(platform)}};
  const auto picked = pick_candidates(displays, selector);
  auto chosen = keep_candidates(std::move(displays), picked);
  if (chosen.size() == 1) return std::move(chosen.front().display);
  if (chosen.empty()) {
    return kr_core::Err{SelectError{true, "no display that answers over DDC/CI now matches " +
                                              kr_core::debug_text(selector.value_or(""))}};
  }
  std::string message = fmt::format("{} displays match:", chosen.size());
  for (const auto& c : chosen) {
    const std::string label = c.display.listing_label();
    message +=
        fmt::format("\n  {}  {}", c.key ? c.key->text : "no-key", shown ? shown(label) : label);
  }
  return kr_core::Err{SelectError{true, std::move(message)}};
}

}  // namespace kr_ddc::session
