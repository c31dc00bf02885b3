#include "status_command.hpp"

#include <iostream>
#include <string>

#include "ask.hpp"
#include "kr_api/client/exchange.hpp"
#include "render/clean.hpp"
#include "render/status.hpp"
#include "root_refusal.hpp"

namespace korvane {

Outcome status_command() {
  // As root the socket looked for would be root's, never the user's korvaned.
  if (kr_api::client::is_elevated()) {
    std::cout << kRunsAsRoot << "\n\n" << std::flush;
    return Exit{Exit::Kind::QuietUnreachable, {}};
  }
  auto answer = kr_api::client::request(kr_api::Request::Status{});
  std::string text;
  Outcome outcome;
  if (!answer.ok()) {
    text = answer.error().message() + "\n";
    outcome = Exit{Exit::Kind::QuietUnreachable, {}};
  } else if (const auto* status = std::get_if<kr_api::Status>(&answer.value().value)) {
    text = render::status(*status);
  } else if (const auto* failed = std::get_if<kr_api::Response::Failed>(&answer.value().value)) {
    text = "korvaned: " + render::clean_lines(failed->message) + "\n";
    outcome = Exit{Exit::Kind::Quiet, {}};
  } else {
    text = std::get<Exit>(unexpected_answer(answer.value(), "for its status")).message + "\n";
    outcome = Exit{Exit::Kind::QuietUnreachable, {}};
  }
  std::cout << text << "\n" << std::flush;
  return outcome;
}

}  // namespace korvane
