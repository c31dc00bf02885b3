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

// Asks for an answer of kind `T` (a record of kr_api::Response's kinds): the record, or why
// there is none; another kind is unexpected, named with `purpose`.
template <class T>
std::variant<T, Failure> ask_for(kr_api::Request request, std::string_view purpose) {
  Asked asked = ask(std::move(request));
  if (auto* failure = std::get_if<Failure>(&asked)) return std::move(*failure);
  auto& answer = std::get<kr_api::Response>(asked);
  auto* wanted = std::get_if<T>(&answer.value);
  if (!wanted) return unexpected_answer(answer, purpose);
  return std::move(*wanted);
}

// Asks, and prints the cleaned message of a done answer; any other kind is unexpected.
Outcome ask_done(kr_api::Request request, std::string_view purpose);

}  // namespace korvane
