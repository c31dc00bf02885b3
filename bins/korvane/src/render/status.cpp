#include "render/status.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "kr_core/overload.hpp"
#include "kr_core/version.hpp"
#include "render/clean.hpp"
#include "render/numbers.hpp"
#include "render/peer_table.hpp"

namespace korvane::render {
namespace {

using kr_api::AudioNow;
using kr_api::InputView;

using kr_core::Overload;

std::string input_text(const kr_api::Status& s) {
  const bool both_here = s.devices.keyboard == s.seat && s.devices.mouse == s.seat;
  return std::visit(
      Overload{
          [&](const InputView::Home& v) -> std::string {
            if (v.guard) {
              return "here; they came home by themselves, so keys you type are held back until "
                     "you pause";
            }
            return "here";
          },
          [&](const InputView::Moving& v) -> std::string { return "moving to " + clean(v.to); },
          [&](const InputView::There& v) -> std::string {
            if (both_here) {
              return "here; the monitor shows " + clean(v.to) + ", and " + home_hint(s.chords) +
                     " brings it back";
            }
            return "on " + clean(v.to) + "; " + home_hint(s.chords) + " brings them back";
          },
          [&](const InputView::Waiting& v) -> std::string {
            return "on " + clean(v.to) +
                   ", which stopped answering; they come back by themselves if it stays silent";
          },
          [&](const InputView::Returning& v) -> std::string {
            if (!v.from) return "coming back";
            return "coming back from " + clean(*v.from);
          },
          [&](const InputView::Here& v) -> std::string {
            const std::string from = clean(v.from);
            return from + "'s keyboard and mouse are in use here; " + clean(s.chords.panic) +
                   " or `korvane panic` ends that and blocks " + from + " for 1 minute";
          },
      },
      s.input.value);
}

std::string pace_text(kr_api::Pace pace, const std::string& to) {
  switch (pace) {
    case kr_api::Pace::steady:
      return "up to 1000 a second, as the link is steady and neither computer is on battery";
    case kr_api::Pace::measuring:
      return "up to 250 a second while the link to it is measured";
    case kr_api::Pace::uneven:
      return "up to 250 a second, as round trips to it were uneven lately";
    case kr_api::Pace::battery:
      return "up to 250 a second, as this computer runs on battery";
    case kr_api::Pace::target_battery:
      return "up to 250 a second, as " + to + " runs on battery";
    case kr_api::Pace::older_target:
      return "up to 250 a second, as " + to + "'s korvane is older";
    case kr_api::Pace::game:
    case kr_api::Pace::fixed:
      break;
  }
  return {};
}

std::string pointer_sent_text(const kr_api::PointerSent& p) {
  const std::string to = clean(p.to);
  if (!p.wait) return "to " + to + "; the mouse has not moved in the last seconds";
  std::string out = "to " + to;
  if (p.per_second && p.gap) {
    out += fmt::format(
        ", {} reports a second while the mouse moves (one every {} ms, 99 in 100 within {} ms)",
        *p.per_second, ms_text(p.gap->p50_us), ms_text(p.gap->p99_us));
  }
  if (p.slower_there) {
    out += ", not game mode's 1000: " + to + "'s korvane is older and takes no more";
  } else if (p.pace) {
    // An absent pace reads as one that adds nothing, like game and fixed.
    const std::string pace = pace_text(*p.pace, to);
    if (!pace.empty()) out += "; " + pace;
  }
  out += "; motion waits " + ms_text(p.wait->p50_us) + " ms here";
  if (p.round_trip) {
    const std::uint32_t t = p.round_trip->p50_us;
    out += ", " + ms_text(t / 2) + " ms on the way (half a round trip of " + ms_text(t) + " ms)";
  }
  if (!p.there) {
    out += "; " + to + " does not say how long it waits there";
  } else {
    out += ", " + ms_text(p.there->p50_us) + " ms there";
  }
  if (p.total_us) {
    out += ": about " + ms_text(*p.total_us) + " ms to " + to +
           "'s system, before its programs and its screen";
  }
  return out;
}

std::string pointer_taken_text(const kr_api::PointerTaken& p) {
  const std::string from = clean(p.from);
  if (!p.wait) return "from " + from + "; its mouse has not moved in the last seconds";
  std::string out = "from " + from;
  if (p.per_second && p.gap) {
    out += fmt::format(
        ", {} reports a second while its mouse moves (one every {} ms, 99 in 100 within {} ms)",
        *p.per_second, ms_text(p.gap->p50_us), ms_text(p.gap->p99_us));
  }
  out += "; each reaches this system " + ms_text(p.wait->p50_us) + " ms after it arrives (99 in " +
         "100 within " + ms_text(p.wait->p99_us) + " ms)";
  return out;
}

std::string mic_suffix(bool mic, const std::optional<std::string>& note,
                       std::string_view mic_sentence) {
  if (mic) return "; " + std::string(mic_sentence);
  if (note) return "; no microphone: " + clean(*note);
  return {};
}

std::string sound_text(const kr_api::AudioView& audio) {
  const auto& listen = audio.listen;
  bool names_desk = true;
  std::string text = std::visit(
      Overload{
          [&](const AudioNow::Idle&) -> std::string {
            if (listen.bluetooth) {
              names_desk = false;
              return "does not cross: the Bluetooth headset moves to the computer in use";
            }
            if (listen.own) {
              names_desk = false;
              return "stays on each computer (the desk listens on each one's own)";
            }
            return "follows the keyboard; nothing crosses now";
          },
          [&](const AudioNow::Asking& v) -> std::string {
            return "asking " + clean(v.with) + " for its sound";
          },
          [&](const AudioNow::Playing& v) -> std::string {
            return clean(v.from) + "'s sound plays here" +
                   mic_suffix(v.mic, v.mic_note, "the headset's microphone goes there");
          },
          [&](const AudioNow::Sending& v) -> std::string {
            return "plays on " + clean(v.to) +
                   mic_suffix(v.mic, v.mic_note, "its microphone is \"Korvane Microphone\" here");
          },
          [&](const AudioNow::Local& v) -> std::string {
            return "the headset is on " + clean(v.seat) + ", which plays its own";
          },
          [&](const AudioNow::Elsewhere& v) -> std::string {
            return "goes from the computer in use to " + clean(v.seat) + ", where the desk listens";
          },
          [&](const AudioNow::NotThere& v) -> std::string {
            return clean(v.seat) + " sends none: " + clean(v.why);
          },
          [&](const AudioNow::Failed& v) -> std::string { return "did not work: " + clean(v.why); },
      },
      audio.now.value);
  if (names_desk && listen.seat) text += " (the desk listens on " + clean(*listen.seat) + ")";
  return text;
}

std::string sound_delay_text(const kr_api::SoundDelay& d) {
  const std::string from = clean(d.from);
  if (!d.total_us) return "nothing of " + from + "'s sound has played yet";
  std::string parts;
  if (d.capture_us) append_item(parts, ms_text(*d.capture_us) + " in " + from + "'s capture");
  if (d.link_us) append_item(parts, ms_text(*d.link_us) + " on the way");
  if (d.buffer_us) append_item(parts, ms_text(*d.buffer_us) + " in the buffer here");
  append_item(parts, d.output_us ? ms_text(*d.output_us) + " in this system's output"
                                 : "this system's output, which it does not tell");
  std::string out = "about " + ms_text(*d.total_us) + " ms: " + parts;
  if (d.wanted_ms < d.depth_ms && d.settling) {
    out += fmt::format("; the buffer is {} ms deep, coming down to {} while the link stays steady",
                       d.depth_ms, d.wanted_ms);
  } else if (d.wanted_ms >= d.depth_ms) {
    out += fmt::format("; the buffer is {} ms deep", d.depth_ms);
  } else {
    out += fmt::format("; the buffer is {} ms deep, not {}, because frames come up to {} ms late",
                       d.depth_ms, d.wanted_ms, d.late_us ? ms_text(*d.late_us) : "?");
  }
  out += fmt::format(
      "; ran dry {} times and dropped {} of {} frames; the headset's own radio and speakers come "
      "after",
      d.dry, d.dropped, d.frames);
  return out;
}

// Whether `digits` is a decimal port that fits 16 bits.
std::optional<std::uint16_t> port_of(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return port;
}

// Whether `host` is an IPv6 address of zeros alone, with an optional decimal scope.
bool all_zero_v6(std::string_view host) {
  if (const auto percent = host.find('%'); percent != std::string_view::npos) {
    const std::string_view scope = host.substr(percent + 1);
    if (scope.empty()) return false;
    for (const char c : scope) {
      if (c < '0' || c > '9') return false;
    }
    host = host.substr(0, percent);
  }
  // Groups of hex zeros split by colons, at most one "::", at most eight groups.
  std::size_t groups = 0;
  bool compressed = false;
  std::size_t i = 0;
  if (host.empty()) return false;
  while (i < host.size()) {
    if (host.substr(i, 2) == "::") {
      if (compressed) return false;
      compressed = true;
      i += 2;
      continue;
    }
    if (host[i] == ':') {
      if (i == 0) return false;
      ++i;
      if (i == host.size()) return false;
      continue;
    }
    std::size_t len = 0;
    while (i < host.size() && host[i] != ':') {
      if (host[i] != '0') return false;
      ++len;
      ++i;
    }
    if (len > 4) return false;
    ++groups;
  }
  return compressed ? groups <= 7 : groups == 8;
}

// The port of a listen text that means every network ("0.0.0.0:P", "[::]:P").
std::optional<std::uint16_t> every_network_port(std::string_view listen) {
  const auto colon = listen.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = listen.substr(0, colon);
  const auto port = port_of(listen.substr(colon + 1));
  if (!port) return std::nullopt;
  if (host == "0.0.0.0") return port;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']' &&
      all_zero_v6(host.substr(1, host.size() - 2))) {
    return port;
  }
  return std::nullopt;
}

}  // namespace

std::string home_hint(const kr_api::ChordsView& chords) {
  if (!chords.home) return "`korvane home`";
  return clean(*chords.home) + " or `korvane home`";
}

std::string status(const kr_api::Status& s) {
  std::string out = "korvaned " + clean(s.version) + " on " + seat_label(s.seat, s.alias) +
                    ", key " + clean(s.fingerprint) + "\n";
  if (s.version != kr_core::kVersion) {
    out += fmt::format(
        "This korvane is {}: run `korvane autostart on` to restart korvaned from the same "
        "build.\n",
        kr_core::kVersion);
  }
  out += "Keyboard and mouse: " + input_text(s) + "\n";
  if (s.devices.keyboard != s.devices.mouse) {
    out += "Apart: the keyboard types on " + clean(s.devices.keyboard) + ", the mouse moves on " +
           clean(s.devices.mouse) + "\n";
  }
  out += "Capture: " + clean(s.capture) + "\n";
  if (s.latency.game) {
    out +=
        "Game mode: on; the pointer leaves up to 1000 times a second, and another computer's "
        "sound plays from a buffer of 20 ms\n";
  }
  if (s.latency.pointer) out += "Pointer: " + pointer_sent_text(*s.latency.pointer) + "\n";
  if (s.latency.pointer_here) {
    out += "Pointer: " + pointer_taken_text(*s.latency.pointer_here) + "\n";
  }
  out += "Clipboard: ";
  if (!s.clipboard.follow) {
    out += "stays on each computer; `[clipboard] follow = true` in korvaned.toml shares it";
  } else if (!s.clipboard.problem) {
    out += "follows the keyboard";
  } else {
    out += "cannot follow the keyboard: " + clean(*s.clipboard.problem);
  }
  out += "\n";
  out += "Sound: " + sound_text(s.audio) + "\n";
  if (s.latency.sound) out += "Sound delay: " + sound_delay_text(*s.latency.sound) + "\n";
  if (const auto& sent = s.latency.sound_sent) {
    if (!sent->asked_ms) {
      out +=
          "Sound capture: this system hands it over in its sound card's own pieces before it "
          "leaves for " +
          clean(sent->to) + "\n";
    } else {
      out += fmt::format(
          "Sound capture: this system hands it over in pieces of {} ms, as korvane asked, before "
          "it leaves for {}\n",
          *sent->asked_ms, clean(sent->to));
    }
  }
  if (s.bluetooth) out += "Bluetooth headset: " + clean(*s.bluetooth) + "\n";

  std::optional<std::string> shown_listen;
  if (!s.listen) {
    out += "Address: none, this computer is not listening yet\n";
  } else {
    const std::string listen = clean(*s.listen);
    if (const auto port = every_network_port(listen)) {
      out += fmt::format("Address: UDP port {}, on every network\n", *port);
    } else {
      out += "Address: " + listen + "\n";
      shown_listen = listen;
    }
  }
  if (s.pairing) {
    out += "Pairing: open for " + duration_text(s.pairing->expires_in_s) +
           " more; on the other computer, run `korvane pair --join` and type " +
           clean(s.pairing->code) + "\n";
  }
  if (const auto& check = s.pair_check) {
    out += "Not paired yet: " + clean(check->name) + " (key " + clean(check->fingerprint) +
           ") answered with a pairing code, and has no grant until its check code " +
           clean(check->check) + " is confirmed where it was paired; forgotten in " +
           duration_text(check->expires_in_s) + "\n";
  }
  out += "\n";

  if (s.peers.empty()) {
    out += "Paired computers: none. " + std::string(kNoPeers) + "\n";
  } else {
    out += "Paired computers:\n" + peer_table("  ", s.peers);
    for (const auto& peer : s.peers) {
      if (peer.online) continue;
      if (shown_listen) {
        out +=
            "An offline computer: is korvaned running there, on this network? If it is, run this "
            "there: `korvane peers address " +
            clean(s.seat) + " " + *shown_listen + "`\n";
      } else {
        out += "An offline computer: is korvaned running there, on this network?\n";
      }
      break;
    }
  }
  out += unpaired_lines(s.unpaired);
  if (!s.problems.empty()) {
    out += "\nProblems, newest first:\n";
    for (const auto& problem : s.problems) {
      const std::string text = clean_lines(problem);
      std::string_view rest = text;
      bool first = true;
      while (!rest.empty()) {
        const auto end = rest.find('\n');
        out += (first ? "  - " : "    ");
        out += rest.substr(0, end);
        out += "\n";
        first = false;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
      }
    }
  }
  out += "\nLog: " + clean(s.log_file) + "\n";
  return out;
}

}  // namespace korvane::render
