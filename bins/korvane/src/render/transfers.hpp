#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "exit.hpp"
#include "kr_api/answer_records.hpp"

namespace korvane::render {

enum class TransferAction { Pause, Resume, Cancel };

// One or two lines per transfer, or the sentence for none.
std::string transfer_list(const std::vector<kr_api::TransferView>& transfers);

// The whole id of the one transfer whose id starts with `prefix` (trimmed, ASCII capitals made
// small), or why there is none.
std::variant<std::string, Failure> find_transfer(
    std::string_view prefix, const std::vector<kr_api::TransferView>& transfers);

// `korvane files`: asks for the transfers and prints them.
Outcome files();

// `korvane files pause|resume|cancel ID`: finds the transfer by the start of its id and asks
// korvaned to act on it.
Outcome transfer_by_prefix(std::string_view prefix, TransferAction action);

}  // namespace korvane::render
