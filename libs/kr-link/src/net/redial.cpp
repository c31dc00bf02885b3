#include "net/redial.hpp"

#include <algorithm>

#include "kr_link/ip_range.hpp"
#include "kr_link/net/pairing/join_task.hpp"
#include "kr_link/quic/address.hpp"

namespace kr_link::net {

using namespace std::chrono_literals;
using kr_rt::log::Level;

PausePlan plan_pause(PauseMode mode, std::uint32_t failures, std::uint32_t r) {
  const std::uint64_t m = r % 1000;
  // base seconds + base x m / 4000 seconds, which is base x m x 250 microseconds.
  auto jittered = [m](std::uint64_t base_s) {
    return std::chrono::microseconds(base_s * 1'000'000 + base_s * m * 250);
  };
  switch (mode) {
    case PauseMode::lasted:
      return {std::chrono::microseconds(1'000'000 + m * 1000), 0};
    case PauseMode::asleep:
      return {jittered(16), kAsleepFailures};
    case PauseMode::backoff:
      break;
  }
  const std::uint32_t next = failures == UINT32_MAX ? failures : failures + 1;
  const std::uint64_t base =
      std::min<std::uint64_t>(1ull << std::min<std::uint32_t>(failures, 5), 16);
  return {jittered(base), next};
}

std::vector<asio::ip::udp::endpoint> redial_addresses(std::vector<asio::ip::udp::endpoint> roster,
                                                      std::optional<asio::ip::udp::endpoint> mdns,
                                                      const route::NetState& net) {
  if (mdns) roster.push_back(*mdns);
  std::vector<asio::ip::udp::endpoint> out;
  auto same = [](const asio::ip::udp::endpoint& a, const asio::ip::udp::endpoint& b) {
    return a.port() == b.port() && unmapped(a.address()) == unmapped(b.address());
  };
  for (const auto& a : roster) {
    if (std::none_of(out.begin(), out.end(), [&](const auto& o) { return same(o, a); }))
      out.push_back(a);
  }
  std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
    return route::reach_class(net, a.address()) < route::reach_class(net, b.address());
  });
  if (out.size() > kMaxDialAddresses) out.resize(kMaxDialAddresses);
  return out;
}

std::string not_known_there_text(const std::string& who) {
  return who +
         " does not know this computer's key: its check code is not confirmed there yet, or it "
         "was unpaired there or lost its roster; if it stays so, pair the two again with "
         "`korvane pair`";
}

LinkNotice not_known_there_notice(const std::string& name) {
  return {not_known_there_text(name), kNotKnownThereCode, {{"seat", name}}};
}

std::string address_list_text(const std::vector<asio::ip::udp::endpoint>& addresses) {
  std::string out = "[";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i) out += ", ";
    out += endpoint_text(addresses[i]);
  }
  return out + "]";
}

redial::Step RedialCore::start() {
  if (initial_delay_.count() > 0) {
    pausing_ = Pausing::initial;
    return {redial::Pause{initial_delay_, wakes_seen_}, {}, std::nullopt};
  }
  return {redial::Look{}, {}, std::nullopt};
}

redial::Step RedialCore::paused(std::uint64_t wakes) {
  const bool woken = wakes != wakes_seen_;
  wakes_seen_ = wakes;
  switch (pausing_) {
    case Pausing::initial:
      failures_ = 0;
      up_since_.reset();
      not_paired_since_.reset();
      last_error_.reset();
      asleep_ = false;
      break;
    case Pausing::mode:
      if (woken) failures_ = 0;
      break;
    case Pausing::plain:
      break;
  }
  pausing_ = Pausing::plain;
  return {redial::Look{}, {}, std::nullopt};
}

redial::Step RedialCore::pause(PauseMode mode, std::uint32_t r) {
  const auto plan = plan_pause(mode, failures_, r);
  failures_ = plan.failures;
  pausing_ = Pausing::mode;
  return {redial::Pause{plan.length, wakes_seen_}, {}, std::nullopt};
}

redial::Step RedialCore::pause_plain(std::chrono::microseconds length) {
  pausing_ = Pausing::plain;
  return {redial::Pause{length, wakes_seen_}, {}, std::nullopt};
}

redial::Step RedialCore::looked(const redial::Looked& seen, Instant now, std::uint32_t r) {
  if (seen.stop) return {redial::End{}, {}, std::nullopt};
  wakes_at_look_ = seen.wakes;
  if (seen.connected) {
    // A wake-up that came before the computer was seen connected asked for nothing more.
    wakes_seen_ = seen.wakes;
    if (!up_since_) up_since_ = now;
    return {redial::WaitForChange{}, {}, std::nullopt};
  }
  const bool ended_asleep = seen.end == TakenEnd::asleep;
  if (up_since_) {
    const bool lasted = now - *up_since_ >= kLastedLong;
    up_since_.reset();
    asleep_ = ended_asleep;
    return pause(ended_asleep ? PauseMode::asleep
                 : lasted     ? PauseMode::lasted
                              : PauseMode::backoff,
                 r);
  }
  if (seen.end != TakenEnd::none) {
    asleep_ = ended_asleep;
    return pause(ended_asleep ? PauseMode::asleep : PauseMode::backoff, r);
  }
  return {redial::AskRoster{}, {}, std::nullopt};
}

redial::Step RedialCore::changed() {
  return {redial::Look{}, {}, std::nullopt};
}

redial::Step RedialCore::roster_answered(bool known, Instant now) {
  if (!known) found_offered_ = false;
  if (known) {
    not_paired_since_.reset();
    return {redial::GatherAddresses{}, {}, std::nullopt};
  }
  if (!not_paired_since_) not_paired_since_ = now;
  if (now - *not_paired_since_ < kNotPairedGrace) return pause_plain(kNotPairedRecheck);
  return {redial::End{},
          {{Level::debug, seat_.fingerprint() + " is not paired; no longer dialing it"}},
          std::nullopt};
}

redial::Step RedialCore::gathered(std::vector<asio::ip::udp::endpoint> addresses) {
  if (addresses.empty()) {
    auto step = pause_plain(kNoAddressPause);
    step.offer_found = !std::exchange(found_offered_, true);
    return step;
  }
  dialing_ = addresses;
  // The dial serves every wake-up counted before the look that led to it.
  wakes_seen_ = wakes_at_look_;
  return {redial::Dial{std::move(addresses)}, {}, std::nullopt};
}

redial::Step RedialCore::dialed(const kr_core::Status<DialError>& result, Instant now,
                                std::uint32_t r) {
  if (result.ok()) {
    up_since_ = now;
    last_error_.reset();
    asleep_ = false;
    return {redial::Look{}, {}, std::nullopt};
  }
  const DialError& e = result.error();
  const std::string fp = seat_.fingerprint();
  const std::string list = address_list_text(dialing_);
  std::vector<redial::Line> lines;
  std::optional<asio::ip::udp::endpoint> diagnose;
  if (last_error_ && *last_error_ == e) {
    lines.push_back({Level::debug, "dialing " + fp + " failed again: " + e.message()});
  } else {
    using K = DialError::Kind;
    switch (e.kind) {
      case K::NothingAnswered:
        lines.push_back({Level::info, fp + " does not answer at " + list +
                                          ": it may be off or asleep; dialing it again with "
                                          "backoff"});
        if (!asleep_ && !dialing_.empty()) diagnose = dialing_.front();
        break;
      case K::UnknownKey:
        lines.push_back({Level::info, not_known_there_text(fp)});
        break;
      case K::WrongComputer:
        lines.push_back({Level::info, "the computer at " + list + " is not " + fp +
                                          ": one of its addresses changed; dialing it again"});
        break;
      case K::NoPairingWindow:
      case K::Busy:
      case K::Failed:
        lines.push_back({Level::info, "dialing " + fp + " at " + list + " failed: " + e.message()});
        break;
      case K::Notice:
        break;
    }
  }
  const bool new_error = !last_error_ || !(*last_error_ == e);
  last_error_ = e;
  auto step = pause(PauseMode::backoff, r);
  step.lines = std::move(lines);
  step.diagnose = diagnose;
  step.not_known_there = new_error && e.kind == DialError::Kind::UnknownKey;
  return step;
}

}  // namespace kr_link::net
