#include "kr_input/display_list.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

namespace kr_input {

namespace {

using kr_core::layout::Connector;

constexpr std::uint32_t kFnvBasis = 0x811C9DC5;
constexpr std::uint32_t kFnvPrime = 0x01000193;
constexpr std::uint32_t kMaxMm = 5000;
constexpr std::uint16_t kMinScale = 25, kMaxScale = 800;
constexpr double kBaseDpi = 96.0;
constexpr std::string_view kDpiResource = "Xft.dpi:";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(s[i]) != lower(prefix[i])) return false;
  }
  return true;
}

// Sizes that stand for an aspect ratio, larger first.
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 4> kAspectSizes = {
    {{16, 9}, {16, 10}, {160, 90}, {160, 100}}};

bool within_five_fourths(std::uint64_t a, std::uint64_t b) {
  return 4 * a <= 5 * b && 4 * b <= 5 * a;
}

}  // namespace

std::uint32_t fnv1a(std::string_view bytes) {
  std::uint32_t h = kFnvBasis;
  for (char c : bytes) {
    h ^= static_cast<std::uint8_t>(c);
    h *= kFnvPrime;
  }
  return h;
}

std::optional<Connector> connector_of(std::string_view output_name) {
  // Longer prefixes first, so "DisplayPort" is not read as "DP" and "eDP" stays internal.
  static constexpr std::pair<std::string_view, Connector> kPrefixes[] = {
      {"eDP", Connector::internal},
      {"LVDS", Connector::internal},
      {"DSI", Connector::internal},
      {"HDMI", Connector::hdmi},
      {"DisplayPort", Connector::displayport},
      {"DP", Connector::displayport},
      {"DVI", Connector::dvi},
      {"VGA", Connector::vga},
      {"USB-C", Connector::usbc},
      {"USBC", Connector::usbc},
  };
  for (const auto& [prefix, connector] : kPrefixes) {
    if (starts_with_nocase(output_name, prefix)) return connector;
  }
  return std::nullopt;
}

std::optional<kr_core::layout::SizeMm> checked_size(std::uint32_t mm_w, std::uint32_t mm_h,
                                                    std::int32_t w, std::int32_t h) {
  if (mm_w < 1 || mm_w > kMaxMm || mm_h < 1 || mm_h > kMaxMm || w < 1 || h < 1) {
    return std::nullopt;
  }
  const auto larger = std::max(mm_w, mm_h), smaller = std::min(mm_w, mm_h);
  for (const auto& [l, s] : kAspectSizes) {
    if (larger == l && smaller == s) return std::nullopt;
  }
  const auto pw = static_cast<std::uint64_t>(w), ph = static_cast<std::uint64_t>(h);
  if (within_five_fourths(mm_w * ph, mm_h * pw)) {
    return kr_core::layout::SizeMm{static_cast<std::uint16_t>(mm_w),
                                   static_cast<std::uint16_t>(mm_h)};
  }
  if (within_five_fourths(mm_h * ph, mm_w * pw)) {
    return kr_core::layout::SizeMm{static_cast<std::uint16_t>(mm_h),
                                   static_cast<std::uint16_t>(mm_w)};
  }
  return std::nullopt;
}

std::uint16_t scale_from_resources(std::string_view resources) {
  while (!resources.empty()) {
    const std::size_t end = std::min(resources.find('\n'), resources.size());
    std::string_view line = resources.substr(0, end);
    resources.remove_prefix(std::min(end + 1, resources.size()));
    if (line.substr(0, kDpiResource.size()) != kDpiResource) continue;
    const std::string_view value = trim(line.substr(kDpiResource.size()));
    double dpi = 0;
    const auto [rest, ec] = std::from_chars(value.data(), value.data() + value.size(), dpi);
    if (ec != std::errc{} || rest != value.data() + value.size() || !(dpi > 0) ||
        !std::isfinite(dpi)) {
      continue;
    }
    const double scale = std::round(dpi / kBaseDpi * 100.0);
    return static_cast<std::uint16_t>(std::clamp(scale, double{kMinScale}, double{kMaxScale}));
  }
  return 100;
}

std::string display_name(std::string_view name) {
  std::string_view s = trim(name);
  if (s.size() > kDisplayNameMax) {
    std::size_t cut = kDisplayNameMax;
    // Step back over continuation bytes to the start of the cut character.
    while (cut > 0 && (static_cast<std::uint8_t>(s[cut]) & 0xC0) == 0x80) --cut;
    s = trim(s.substr(0, cut));
  }
  return std::string(s);
}

ListedDisplay listed_display(const MonitorFacts& m, std::uint16_t scale) {
  const EdidFacts edid = decode_edid(m.edid);
  const std::string_view id_name = m.output_name ? *m.output_name : m.monitor_name;
  ListedDisplay out;
  auto& d = out.display;
  d.id = fnv1a(id_name);
  if (m.output_name) d.connector = connector_of(*m.output_name);
  d.builtin = d.connector == Connector::internal;
  std::string name;
  if (edid.name) name = display_name(*edid.name);
  if (name.empty() && d.builtin) name = kBuiltinName;
  if (name.empty()) name = display_name(id_name);
  d.name = std::move(name);
  d.rect = m.rect;
  d.scale = std::clamp(scale, kMinScale, kMaxScale);
  d.mm = checked_size(m.mm_w, m.mm_h, m.rect.w, m.rect.h);
  out.vendor = edid.vendor;
  out.product = edid.product;
  out.serial = edid.serial;
  out.model_name = edid.name;
  return out;
}

kr_core::Result<DisplayList, std::string> list_displays(std::span<const MonitorFacts> monitors,
                                                        std::string_view resources) {
  if (monitors.empty()) return kr_core::Err{std::string(kNoDisplayListed)};
  const std::uint16_t scale = scale_from_resources(resources);
  DisplayList out;
  for (const MonitorFacts& m : monitors) out.displays.push_back(listed_display(m, scale));
  return out;
}

kr_core::Result<DisplayList, std::string> X11Displays::list() {
  auto monitors = reader_->monitors();
  if (!monitors) return kr_core::Err{std::move(monitors).error()};
  return list_displays(monitors.value(), reader_->resources());
}

kr_core::Result<std::unique_ptr<X11Displays>, std::string> open_displays(
    std::optional<std::string> display) {
  auto reader = kr_sys::x11::open_monitor_reader(std::move(display));
  if (!reader) return kr_core::Err{std::move(reader).error()};
  return std::make_unique<X11Displays>(std::move(reader).value());
}

}  // namespace kr_input
