#include "kr_core/msg/wire_error.hpp"

#include "kr_core/overload.hpp"

namespace kr_core::msg {

namespace {

using kr_core::Overload;

}  // namespace

std::string WireError::to_string() const {
  using std::to_string;
  return std::visit(Overload{
                        [](const Short& e) {
                          return std::string(e.frame) + ": " + to_string(e.present) +
                                 " bytes, need " + to_string(e.needed);
                        },
                        [](const TooLong& e) {
                          return std::string(e.frame) + ": " + to_string(e.length) +
                                 " bytes, at most " + to_string(e.limit) + " allowed";
                        },
                        [](const UnknownDatagramChannel& e) {
                          return "unknown datagram channel " + to_string(e.channel);
                        },
                        [](const UnknownStreamClass& e) {
                          return "unknown stream class " + to_string(e.stream_class);
                        },
                        [](const UnknownControlKind& e) {
                          return "unknown control message kind " + to_string(e.kind);
                        },
                        [](const BadField& e) { return "bad field " + std::string(e.context); },
                        [](const Malformed& e) { return "malformed message: " + e.text; },
                    },
                    value);
}

}  // namespace kr_core::msg
