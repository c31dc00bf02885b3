#include "probe/probe.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string_view>

#include "kr_ddc/capabilities.hpp"

namespace korvane::probe {
namespace {

using kr_ddc::Display;

struct TrustCode {
  std::uint8_t code;
  std::string_view name;
};

// Four unrelated codes: a link that gives one value for all of them carries no information.
constexpr TrustCode kTrustReads[] = {
    {0x10, "luminance"}, {0x12, "contrast"}, {0x62, "audio volume"}, {0x60, "input source"}};

constexpr std::uint8_t kInputSource = 0x60;

// What the display's capabilities string declares, asked for once more and parsed; none when
// it does not answer or the string makes no sense, which the probe does not mention.
std::optional<kr_ddc::DeclaredCapabilities> declared_capabilities(Display& d) {
  auto bytes = kr_ddc::session::read_capabilities(d);
  if (!bytes) return std::nullopt;
  auto parsed = kr_ddc::parse_capabilities(*bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Standard values, then the declared ones, then the verified ones, each pass overriding the
// last; best-believed first, ascending within each provenance.
std::vector<InputCandidate> input_candidates(const std::vector<std::uint8_t>& declared,
                                             const std::vector<std::uint8_t>& verified) {
  std::map<std::uint8_t, InputCandidate> by_value;
  for (unsigned v = 0; v <= 0xFF; ++v) {
    const auto value = static_cast<std::uint8_t>(v);
    if (auto name = kr_ddc::standard_input_name(value)) {
      by_value[value] = {value, std::string(*name), InputProvenance::Standard};
    }
  }
  for (auto value : declared) {
    const auto name = kr_ddc::standard_input_name(value);
    by_value[value] = {value, name ? std::string(*name) : fmt::format("{:#04x}", value),
                       InputProvenance::Declared};
  }
  for (auto value : verified) {
    auto [it, added] = by_value.try_emplace(value);
    if (added) {
      it->second = {value, std::string(kr_ddc::standard_input_name(value).value_or("unknown")),
                    InputProvenance::Verified};
    }
    it->second.provenance = InputProvenance::Verified;
  }
  std::vector<InputCandidate> out;
  for (auto& [value, candidate] : by_value) out.push_back(std::move(candidate));
  std::stable_sort(out.begin(), out.end(), [](const InputCandidate& a, const InputCandidate& b) {
    return a.provenance < b.provenance;
  });
  return out;
}

ReadVerdict verdict_of(const std::vector<VcpRead>& reads) {
  std::vector<std::uint8_t> codes;
  std::vector<std::uint16_t> values;
  for (const auto& r : reads) {
    if (const auto* v = std::get_if<VcpRead::Value>(&r.outcome)) {
      codes.push_back(r.code);
      values.push_back(v->current);
    }
  }
  if (values.empty()) return {ReadVerdict::Kind::NoReads, {}, 0};
  if (std::any_of(values.begin(), values.end(), [&](auto v) { return v != values.front(); })) {
    return {ReadVerdict::Kind::Plausible, {}, 0};
  }
  if (values.size() < 3) return {ReadVerdict::Kind::TooFewReplies, {}, 0};
  return {ReadVerdict::Kind::OneValueForAll, std::move(codes), values.front()};
}

DisplayProbe probe_one(kr_ddc::session::Candidate& candidate,
                       const std::vector<kr_ddc::config::MonitorConfig>& monitors) {
  Display& d = candidate.display;
  DisplayProbe p;
  p.backend = kr_ddc::backend_name(d.backend);
  p.backend_id = d.name;
  p.label = d.listing_label();
  p.key = candidate.key;
  p.identity_source = d.identity_source();
  p.edid_present = d.edid_present;

  const auto declared = declared_capabilities(d);
  // The capabilities fill only what the EDID left out.
  if (declared && declared->model && !d.model_name) p.declared_model = declared->model;
  if (d.capabilities.state == kr_ddc::Capabilities::State::Read) {
    p.capabilities = d.capabilities.bytes.size();
  } else {
    p.capabilities = std::string("display did not answer");
  }

  std::vector<std::uint8_t> verified;
  if (candidate.key) {
    if (const auto* m = kr_ddc::config::monitor_for_key(monitors, candidate.key->text)) {
      verified = m->verified_inputs;
    }
  }
  if (declared) p.declared_inputs = kr_ddc::declared_inputs(*declared);
  p.candidates = input_candidates(p.declared_inputs, verified);

  for (const auto& [code, name] : kTrustReads) {
    VcpRead read{code, std::string(name), std::string()};
    if (auto reply = kr_ddc::session::read_vcp(d, code)) {
      read.outcome = VcpRead::Value{reply->current, reply->maximum};
    } else {
      read.outcome = std::move(reply.error());
    }
    p.reads.push_back(std::move(read));
  }
  p.verdict = verdict_of(p.reads);
  if (p.verdict.kind == ReadVerdict::Kind::Plausible) {
    if (auto reply = kr_ddc::session::read_vcp(d, kInputSource)) {
      p.current_input = static_cast<std::uint8_t>(reply->current & 0xFF);
    }
  }
  return p;
}

}  // namespace

std::string ReadVerdict::probe_text() const {
  switch (kind) {
    case Kind::Plausible:
      return "reads look plausible and may be used for decisions";
    case Kind::NoReads:
      return "the display answered no reads at all; writes may still work";
    case Kind::OneValueForAll:
      return fmt::format(
          "UNTRUSTWORTHY - {} unrelated codes all returned {}. Reads carry no information on "
          "this link; writes may still work perfectly.",
          codes.size(), value);
    case Kind::TooFewReplies:
      break;
  }
  return "too few replies to judge; treat reads as unreliable";
}

std::string ReadVerdict::list_text() const {
  switch (kind) {
    case Kind::Plausible:
      return "reads ok";
    case Kind::NoReads:
      return "reads dead";
    case Kind::OneValueForAll:
      return "reads one value for all (asleep?)";
    case Kind::TooFewReplies:
      break;
  }
  return "reads doubtful";
}

std::vector<DisplayProbe> probe_displays(
    const kr_ddc::session::Platform& platform,
    const std::vector<kr_ddc::config::MonitorConfig>& monitors) {
  std::vector<DisplayProbe> out;
  for (auto& candidate : kr_ddc::session::probe_all(platform)) {
    out.push_back(probe_one(candidate, monitors));
  }
  return out;
}

std::vector<kr_ddc::config::MonitorConfig> stored_monitors() {
  auto config = kr_ddc::config::Config::load();
  if (!config) return {};
  return std::move(config->monitors);
}

}  // namespace korvane::probe
