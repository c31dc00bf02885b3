#pragma once

#include <string_view>
#include <variant>

#include "exit.hpp"
#include "kr_api/client_error.hpp"
#include "kr_api/request.hpp"
#include "kr_api/response.hpp"

namespace korvane {

// An answer korvaned gave, or why the command ends.
using Asked = std::variant<kr_api::Response, Failure>;

// The client error as the failure that ends a command with 3.
Failure err_from_client(const kr_api::ClientError& error);

// The failure for an answer of a kind the command does not expect, naming what it asked for
// (`purpose`, as "to switch game mode").
Failure unexpected_answer(const kr_api::Response& answer, std::string_view purpose);

// Sends `request`: a client error ends with 3, a failed answer with its cleaned message and 1;
// every other answer comes back.
Asked ask(kr_api::Request request);

// Asks, and prints the cleaned message of a done answer; any other kind is unexpected.
Outcome ask_done(kr_api::Request request, std::string_view purpose);

}  // namespace korvane
