#include "probe/choose.hpp"

#include "render/clean.hpp"

namespace korvane::probe {

kr_core::Result<kr_ddc::Display, Failure> choose_display(
    const MonitorSel& sel, const kr_ddc::session::Platform& platform) {
  auto chosen = kr_ddc::session::select_display(
      sel.monitor, platform, [](std::string_view l) { return render::clean(l); });
  if (chosen) return std::move(*chosen);
  const auto& error = chosen.error();
  if (!error.unpicked) {
    // The diagnosis is a block of lines; as an error it ends where its last line does.
    std::string_view report = error.message;
    if (report.ends_with('\n')) report.remove_suffix(1);
    return kr_core::Err{Failure(Error{std::string(report), {}})};
  }
  return kr_core::Err{Failure(
      Error{error.message +
                "\nRun `korvane probe` to see what is attached, and name one with --monitor <key>.",
            {}})};
}

std::string shown_label(const kr_ddc::Display& display) {
  return render::clean(display.listing_label());
}

Failure failure_of(const kr_ddc::config::ConfigError& error) {
  Error out{error.sentence(), {}};
  if (error.cause()) out.causes.push_back(render::clean(*error.cause()));
  return out;
}

}  // namespace korvane::probe
