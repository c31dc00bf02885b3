#pragma once

#include <string>
#include <variant>

namespace kr_api {

// Why a local API exchange could not take place; each kind has one fixed sentence.
struct ClientError {
  struct NotRunning {
    std::string log;  // korvaned's log file; empty when the program's folders are unknown
    bool operator==(const NotRunning&) const = default;
  };
  struct Version {
    std::string daemon;
    std::string client;
    bool operator==(const Version&) const = default;
  };
  struct Denied {
    bool operator==(const Denied&) const = default;
  };
  struct Stranger {
    std::string endpoint;  // the socket's path
    bool operator==(const Stranger&) const = default;
  };
  struct Io {
    std::string detail;  // what failed, in the system's words
    bool operator==(const Io&) const = default;
  };
  struct NotYet {
    std::string what;
    std::string package;
    bool operator==(const NotYet&) const = default;
  };
  using Kind = std::variant<NotRunning, Version, Denied, Stranger, Io, NotYet>;

  Kind kind;

  static ClientError io(std::string detail) { return {Io{std::move(detail)}}; }

  // The sentence for people.
  std::string message() const;

  bool operator==(const ClientError&) const = default;
};

}  // namespace kr_api
