// Which displays the display commands work on: those the user's selector names, each monitor
// once however many ways it is reached, with the key it is recorded under.

#include <algorithm>
#include <set>
#include <string_view>

#include "kr_core/text_case.hpp"
#include "kr_ddc/session.hpp"

namespace kr_ddc::session {
namespace {

using config::KeySource;

constexpr std::string_view kCapsPrefix = "caps:";

bool has_caps(const Display& d) {
  return d.capabilities.state == Capabilities::State::Read && !d.capabilities.bytes.empty();
}

// A key from the EDID or the serial: one that names the monitor whatever it answers.
bool firm_key(const Display& d) {
  auto key = d.identity_key();
  return key && key->source != KeySource::CapabilitiesFingerprint;
}

bool marked_by(const Display& d, const std::string& selector, const std::string& lowered,
               bool caps_route) {
  if (auto key = d.identity_key(capabilities_of(d))) {
    if (kr_core::lower_case(key->text).find(lowered) != std::string::npos ||
        config::keys_match(key->text, selector)) {
      return true;
    }
  }
  if (kr_core::lower_case(d.listing_label()).find(lowered) != std::string::npos) return true;
  return caps_route && has_caps(d) &&
         kr_core::equal_ignoring_ascii_case(capabilities_fingerprint(d.capabilities.bytes),
                                            std::string_view(selector).substr(kCapsPrefix.size()));
}

// Whether the display answers: a capabilities string read says so, else a read of its input
// source, made once when `probe` and it was never asked.
Answers answer_of(Display& d, bool probe) {
  if (d.capabilities.state == Capabilities::State::Read) return Answers::Yes;
  if (probe && d.capabilities.state == Capabilities::State::NotRead &&
      d.answers == Answers::Unknown) {
    d.answers = read_vcp(d, 0x60) ? Answers::Yes : Answers::No;
  }
  if (d.answers != Answers::Unknown) return d.answers;
  return d.capabilities.state == Capabilities::State::ReadFailed ? Answers::No : Answers::Unknown;
}

}  // namespace

void ensure_capabilities(Display& d) {
  if (d.capabilities.state != Capabilities::State::NotRead) return;
  auto read = read_capabilities(d);
  if (read) {
    d.capabilities = {Capabilities::State::Read, std::move(*read)};
  } else {
    d.capabilities.state = Capabilities::State::ReadFailed;
  }
}

std::optional<std::string> capabilities_of(const Display& d) {
  if (d.capabilities.state != Capabilities::State::Read) return std::nullopt;
  return d.capabilities.bytes;
}

std::vector<std::size_t> pick_candidates(std::vector<Display>& displays,
                                         const std::optional<std::string>& selector) {
  const std::string lowered = selector ? kr_core::lower_case(*selector) : std::string();
  const bool caps_route = selector && selector->starts_with(kCapsPrefix);
  const bool looks_like_caps =
      !selector || lowered.find_first_not_of("caps:0123456789abcdef") == std::string::npos;

  for (auto& d : displays) {
    if (caps_route || (!firm_key(d) && looks_like_caps)) ensure_capabilities(d);
  }
  std::vector<bool> marked(displays.size(), true);
  if (selector) {
    for (std::size_t i = 0; i < displays.size(); ++i) {
      marked[i] = marked_by(displays[i], *selector, lowered, caps_route);
    }
  }
  bool loose_caps = false;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    if (!marked[i] || firm_key(displays[i])) continue;
    ensure_capabilities(displays[i]);
    loose_caps = loose_caps || has_caps(displays[i]);
  }
  // A display known only by its capabilities string is compared with the keyed ones' strings.
  if (loose_caps) {
    for (auto& d : displays) {
      if (firm_key(d)) ensure_capabilities(d);
    }
  }
  std::vector<std::optional<IdentityKey>> keys;
  for (const auto& d : displays) keys.push_back(d.identity_key(capabilities_of(d)));

  // Twins: one monitor reached through the monitor API and through the other path. Those with
  // a member chosen are asked whether they answer; then of each pair the other path's record
  // stays unless only the monitor API's answers.
  std::vector<std::pair<std::size_t, std::size_t>> twins;
  for (std::size_t a = 0; a < displays.size(); ++a) {
    if (displays[a].backend != Backend::Winapi || !firm_key(displays[a])) continue;
    for (std::size_t b = 0; b < displays.size(); ++b) {
      if (displays[b].backend != Backend::Winapi && firm_key(displays[b]) &&
          config::keys_match(keys[a]->text, keys[b]->text)) {
        twins.emplace_back(a, b);
      }
    }
  }
  for (const auto& [a, b] : twins) {
    if (!marked[a] && !marked[b]) continue;
    const bool b_answers = answer_of(displays[b], true) == Answers::Yes;
    if (displays[b].capabilities.state != Capabilities::State::Read && !b_answers) {
      answer_of(displays[a], true);
    }
  }
  std::set<std::size_t> dropped;
  for (const auto& [a, b] : twins) {
    const bool only_a = answer_of(displays[a], false) == Answers::Yes &&
                        answer_of(displays[b], false) == Answers::No;
    dropped.insert(only_a ? b : a);
  }
  // A display known only by a capabilities string that a keyed display has too.
  for (std::size_t i = 0; i < displays.size(); ++i) {
    if (firm_key(displays[i]) || !has_caps(displays[i])) continue;
    for (std::size_t j = 0; j < displays.size(); ++j) {
      if (j != i && firm_key(displays[j]) &&
          displays[j].capabilities.state == Capabilities::State::Read &&
          displays[j].capabilities.bytes == displays[i].capabilities.bytes) {
        dropped.insert(i);
        break;
      }
    }
  }
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    if (marked[i] && !dropped.contains(i)) kept.push_back(i);
  }
  return kept;
}

std::vector<Candidate> keep_candidates(std::vector<Display> displays,
                                       const std::vector<std::size_t>& keep) {
  std::vector<Candidate> out;
  for (std::size_t i : keep) {
    if (i >= displays.size()) continue;
    auto key = displays[i].identity_key(capabilities_of(displays[i]));
    out.push_back(Candidate{std::move(displays[i]), std::move(key)});
  }
  return out;
}

std::vector<Candidate> probe_all() {
  return probe_all(Platform{});
}

std::vector<Candidate> probe_all(const Platform& platform) {
  auto displays = enumerate(platform);
  for (auto& d : displays) ensure_capabilities(d);
  const auto keep = pick_candidates(displays, std::nullopt);
  return keep_candidates(std::move(displays), keep);
}

}  // namespace kr_ddc::session
