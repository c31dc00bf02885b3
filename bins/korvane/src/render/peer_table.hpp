#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kr_api/answer_records.hpp"
#include "kr_core/platform.hpp"

namespace korvane::render {

// The sentence for a desk with no paired computer.
inline constexpr std::string_view kNoPeers =
    "No other computer is paired yet. Run `korvane pair` on this computer, then `korvane pair "
    "--join` on the other one and type the code.";

// The wire word of a platform ("macos", "linux", ...).
std::string_view platform_word(kr_core::Platform platform);

// Rows padded to each column's widest cell, headed by NAME, OS, KEY, STATE, ADDRESS and
// MAY USE THIS COMPUTER, each line starting with `indent`.
std::string peer_table(std::string_view indent, const std::vector<kr_api::PeerView>& peers);

// The computers of the desk not paired here, one line each under a heading; nothing when none.
std::string unpaired_lines(const std::vector<kr_api::UnpairedView>& unpaired);

}  // namespace korvane::render
