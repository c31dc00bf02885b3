#include "status_command.hpp"

#include <iostream>
#include <string>

#include "ask.hpp"
#include "kr_api/client/exchange.hpp"
#include "probe/probe.hpp"
#include "render/clean.hpp"
#include "render/status.hpp"
#include "root_refusal.hpp"

namespace korvane {
namespace {

// korvaned's status, or why it could not be given, and how the command ends.
std::string daemon_text(Outcome& outcome) {
  // As root the socket looked for would be root's, never the user's korvaned.
  if (kr_api::client::is_elevated()) {
    outcome = Exit{Exit::Kind::QuietUnreachable, {}};
    return std::string(kRunsAsRoot) + "\n";
  }
  auto answer = kr_api::client::request(kr_api::Request::Status{});
  std::string text;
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
  return text;
}

}  // namespace

Outcome status_command() {
  Outcome outcome;
  std::cout << daemon_text(outcome) << "\n" << std::flush;
  // The displays answer on this computer whatever korvaned says; probing them takes a while.
  std::cout << probe::list_displays() << std::flush;
  return outcome;
}

}  // namespace korvane
