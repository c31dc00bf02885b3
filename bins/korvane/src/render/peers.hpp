#pragma once

#include <string>
#include <vector>

#include "exit.hpp"
#include "kr_api/answer_records.hpp"

namespace korvane::render {

// The paired computers as a table with one hint about offline ones, or the sentence for none.
std::string peers_text(const std::vector<kr_api::PeerView>& peers);

// `korvane peers` without a subcommand: asks for the paired computers and prints them.
Outcome peers();

}  // namespace korvane::render
