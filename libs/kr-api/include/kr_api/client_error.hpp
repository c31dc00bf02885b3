#pragma once

#include <string>

namespace kr_api {

// Why a program could not talk to korvaned over the local endpoint.
struct ClientError {
  enum class Kind { io };
  Kind kind = Kind::io;
  std::string detail;  // for io: what failed and the system's words

  static ClientError io(std::string detail) { return {Kind::io, std::move(detail)}; }

  // "talking to korvaned failed: {}".
  std::string message() const { return "talking to korvaned failed: " + detail; }
};

}  // namespace kr_api
