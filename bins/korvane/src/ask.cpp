#include "ask.hpp"

#include <array>
#include <iostream>
#include <string>

#include "kr_api/client/exchange.hpp"
#include "render/clean.hpp"

namespace korvane {
namespace {

// How each kind of answer is named in the unexpected-answer sentence, in the kinds' order.
constexpr std::array<std::string_view, std::variant_size_v<kr_api::Response::Variant>> kPhrases = {
    "with its status",
    "with a pairing code",
    "with a check code to compare",
    "with the paired computers",
    "with its Bluetooth devices",
    "with the displays",
    "with the layout of screens side by side",
    "with the transfers of files",
    "that it was done",
    "that it failed"};

}  // namespace

Failure err_from_client(const kr_api::ClientError& error) {
  return Exit{Exit::Kind::Unreachable, error.message()};
}

Failure unexpected_answer(const kr_api::Response& answer, std::string_view purpose) {
  return Exit{Exit::Kind::Unreachable,
              "korvaned answered " + std::string(kPhrases[answer.value.index()]) + " when asked " +
                  std::string(purpose) +
                  ", which this korvane does not expect. Is korvane from the same build as "
                  "korvaned? Run `korvane autostart on` to restart korvaned from this one."};
}

Asked ask(kr_api::Request request) {
  auto answer = kr_api::client::request(std::move(request));
  if (!answer.ok()) return err_from_client(answer.error());
  if (const auto* failed = std::get_if<kr_api::Response::Failed>(&answer.value().value)) {
    return Failure{Exit{Exit::Kind::Refused, render::clean_lines(failed->message)}};
  }
  return std::move(answer).value();
}

Outcome ask_done(kr_api::Request request, std::string_view purpose) {
  Asked asked = ask(std::move(request));
  if (auto* failure = std::get_if<Failure>(&asked)) return std::move(*failure);
  const auto& answer = std::get<kr_api::Response>(asked);
  const auto* done = std::get_if<kr_api::Response::Done>(&answer.value);
  if (!done) return unexpected_answer(answer, purpose);
  std::cout << render::clean_lines(done->message) + "\n" << std::flush;
  return std::nullopt;
}

}  // namespace korvane
