#include <fmt/format.h>

#include <array>

#include "kr_rt/log.hpp"
#include "panel/panel.hpp"

namespace korvaned::panel {
namespace {

using workers::PanelWrite;
using workers::PanelWriteOutcome;

// The reads whose values tell a monitor that answers from one that echoes one number:
// luminance, contrast, audio volume and the input source.
constexpr std::array<std::uint8_t, 4> kCheckedFeatures = {0x10, 0x12, 0x62, 0x60};

PanelWrite outcome(WriteOutcome o, std::optional<std::string> text = std::nullopt) {
  switch (o) {
    case WriteOutcome::Done:
      return {PanelWriteOutcome::Sent, std::nullopt};
    case WriteOutcome::NotFound:
      return {PanelWriteOutcome::NotSent, std::move(text)};
    case WriteOutcome::Failed:
      break;
  }
  return {PanelWriteOutcome::BusFailed, std::move(text)};
}

}  // namespace

void DdcPanel::check() {
  if (!state_.key) return;
  auto found = find_monitor(state_);
  if (found) return;
  std::string why = found.error();
  while (!why.empty() && why.back() == '.') why.pop_back();
  kr_rt::log::warn(kTarget, fmt::format("the monitor that follows the keyboard is not reachable "
                                        "over DDC now: {}. korvaned tries again at the next move",
                                        why));
}

kr_core::Result<std::optional<std::uint8_t>, std::string> DdcPanel::read() {
  if (!state_.key) return std::optional<std::uint8_t>();
  auto found = find_monitor(state_);
  if (!found) return kr_core::Err{std::move(found.error())};
  kr_ddc::Display& monitor = **found;
  auto input = [&]() -> kr_core::Result<std::optional<std::uint8_t>, std::string> {
    auto got = kr_ddc::session::read_vcp(monitor, 0x60);
    if (!got) {
      state_.session.reset();
      return kr_core::Err{std::move(got.error())};
    }
    return std::optional<std::uint8_t>(static_cast<std::uint8_t>(got->current & 0xFF));
  };
  if (state_.verified) return input();

  std::vector<std::uint16_t> values;
  for (auto code : kCheckedFeatures) {
    if (auto got = kr_ddc::session::read_vcp(monitor, code)) values.push_back(got->current);
  }
  if (values.empty()) {
    state_.session.reset();
    return kr_core::Err{std::string("it answered no reads")};
  }
  if (std::all_of(values.begin(), values.end(), [&](auto v) { return v == values.front(); })) {
    state_.session.reset();
    if (values.size() >= 3) {
      return kr_core::Err{
          fmt::format("every setting read {}, so its reads say nothing", values.front())};
    }
    return kr_core::Err{std::string("too few of its settings answered")};
  }
  auto shown = input();
  if (shown) state_.verified = true;
  return shown;
}

PanelWrite DdcPanel::write_input(std::uint8_t value) {
  auto found = find_monitor(state_);
  if (!found) return outcome(WriteOutcome::NotFound, std::move(found.error()));
  auto first = kr_ddc::session::write_vcp_input(**found, value);
  if (first) return outcome(WriteOutcome::Done);

  // The handle may have gone stale (the monitor slept, the cable moved): open it afresh once.
  state_.session.reset();
  auto again = find_monitor(state_);
  if (!again) return outcome(WriteOutcome::Failed, first.error().full());
  auto second = kr_ddc::session::write_vcp_input(**again, value);
  if (second) {
    kr_rt::log::info(kTarget, fmt::format("monitor input {} written on a fresh handle after: {}",
                                          value, first.error().full()));
    return outcome(WriteOutcome::Done);
  }
  state_.session.reset();
  return outcome(WriteOutcome::Failed, fmt::format("{}; again on a fresh handle: {}",
                                                   first.error().full(), second.error().full()));
}

std::optional<engine::worker::MonitorKeyMoved> DdcPanel::take_key_move() {
  if (!state_.key_move) return std::nullopt;
  KeyMove move = std::move(*state_.key_move);
  state_.key_move.reset();
  return engine::worker::MonitorKeyMoved{std::move(move.key),
                                         std::string(kr_ddc::config::key_source_name(move.source)),
                                         std::move(move.label)};
}

std::unique_ptr<workers::Panel> DdcPanelFactory::open() {
  PanelState state;
  state.key = std::move(key_);
  state.settings_path = std::move(settings_path_);
  state.env = std::move(env_);
  return std::make_unique<DdcPanel>(std::move(state));
}

}  // namespace korvaned::panel
