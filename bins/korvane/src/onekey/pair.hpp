#pragma once

#include <optional>
#include <string>
#include <vector>

#include "exit.hpp"

namespace korvane::onekey {

// The pairing window closed without a new computer, with what korvaned said about it.
std::string closed_text(const std::vector<std::string>& reasons);
std::string expired_text();
// Another window replaced the one with `code`.
std::string replaced_text(const std::string& code);

// The code typed for joining: six ASCII digits once spaces and hyphens are dropped, or the
// error that says what a code is.
std::variant<std::string, Error> join_code(std::string_view typed);

// `korvane pair`: opens a window and waits for the other computer (neither flag), joins the
// other computer's window (`join`, korvaned looking for it at `to` when given), or closes this
// computer's window (`cancel`).
Outcome pair(bool join, const std::optional<std::string>& to, bool cancel);

}  // namespace korvane::onekey
