#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kr_core::proto {

// Why a message could not be decoded: the cause and the fields that enclosed the fault, the
// innermost first, each as (message name, field name).
struct DecodeError {
  struct Frame {
    std::string_view message;
    std::string_view field;
  };
  std::vector<Frame> path;
  std::string cause;

  // "failed to decode Protobuf message: HelloW.panic: invalid varint" and the like, with one
  // "Message.field: " entry per enclosing field, innermost first.
  std::string to_string() const;
};

}  // namespace kr_core::proto
