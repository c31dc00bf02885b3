#include "render/peer_table.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "kr_api/words.hpp"
#include "render/clean.hpp"

namespace korvane::render {
namespace {

constexpr std::size_t kColumns = 6;
constexpr std::size_t kColumnGap = 2;
using Row = std::array<std::string, kColumns>;

std::string grants(const kr_api::PeerView& peer) {
  std::string out;
  const auto add = [&](bool granted, std::string_view word) {
    if (!granted) return;
    append_item(out, word);
  };
  add(peer.keyboard, "keyboard");
  add(peer.pointer, "mouse");
  add(peer.monitor, "monitor");
  add(peer.clipboard, "clipboard");
  return out.empty() ? "nothing" : out;
}

}  // namespace

std::string_view platform_word(kr_core::Platform platform) {
  return kr_api::describe::Words<kr_core::Platform>::words.at(static_cast<std::size_t>(platform));
}

std::string peer_table(std::string_view indent, const std::vector<kr_api::PeerView>& peers) {
  std::vector<Row> rows;
  rows.push_back({"NAME", "OS", "KEY", "STATE", "ADDRESS", "MAY USE THIS COMPUTER"});
  for (const auto& peer : peers) {
    rows.push_back({seat_label(peer.name, peer.alias), std::string(platform_word(peer.platform)),
                    clean(peer.fingerprint), peer.online ? "online" : "offline",
                    peer.address ? clean(*peer.address) : "-", grants(peer)});
  }
  std::array<std::size_t, kColumns> widths{};
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < kColumns; ++i) {
      widths[i] = std::max(widths[i], char_count(row[i]));
    }
  }
  std::string out;
  for (const auto& row : rows) {
    out += indent;
    for (std::size_t i = 0; i + 1 < kColumns; ++i) {
      out += row[i];
      out.append(widths[i] - char_count(row[i]) + kColumnGap, ' ');
    }
    out += row[kColumns - 1];
    out += '\n';
  }
  return out;
}

std::string unpaired_lines(const std::vector<kr_api::UnpairedView>& unpaired) {
  if (unpaired.empty()) return {};
  std::string out =
      "On this desk, not paired with this computer (shown only; pair with `korvane pair` to use "
      "one):\n";
  for (const auto& seat : unpaired) {
    std::string via;
    for (const auto& name : seat.via) append_item(via, clean(name));
    out += "  " + seat_label(seat.name, seat.alias) + " (" + std::string(platform_word(seat.os)) +
           ", key " + clean(seat.fingerprint) + "), paired with " + via + "\n";
  }
  return out;
}

}  // namespace korvane::render
