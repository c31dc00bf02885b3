#include "kr_api/client/read_answer.hpp"

#include "kr_api/client/json_tree.hpp"
#include "kr_api/client/read_record.hpp"
#include "kr_api/json_write.hpp"
#include "kr_core/version.hpp"

namespace kr_api::client {
namespace json {

std::string found(const Node& v) {
  switch (v.type) {
    case Node::Type::null:
      return "null";
    case Node::Type::boolean:
      return v.flag ? "boolean `true`" : "boolean `false`";
    case Node::Type::unsigned_int:
      return "integer `" + std::to_string(v.unsigned_value) + "`";
    case Node::Type::negative_int:
      return "integer `" + std::to_string(v.negative_value) + "`";
    case Node::Type::floating:
      return "floating point `" + kr_api::json::float_text(v.floating_value) + "`";
    case Node::Type::string: {
      std::string text = "string ";
      kr_api::json::write_string(text, v.text);
      return text;
    }
    case Node::Type::array:
      return "sequence";
    case Node::Type::object:
      return "map";
  }
  return "value";
}

std::string invalid_type(const Node& v, std::string_view expected) {
  return "invalid type: " + found(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const Node& v, std::string_view expected) {
  return "invalid value: " + found(v) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string elements(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " element" : " elements");
}

}  // namespace json

namespace {

ClientError cannot_read(const std::string& reason) {
  return ClientError::io("korvaned answered something this korvane cannot read (" + reason +
                         "). Is korvane from the same build as korvaned? Run `korvane autostart "
                         "on` to restart korvaned from this one");
}

// The head of a record written as an array holds at most its two fields.
json::Fault read_head(const json::Node& v, Head& head, std::size_t& stop) {
  if (v.type == json::Node::Type::array) {
    stop = v.end;
    if (v.items.size() > 2) return std::string("trailing characters");
    return json::detail::read_array(v, 0, head);
  }
  if (v.type != json::Node::Type::object) {
    stop = v.end;
    return json::invalid_type(v, "struct Head");
  }
  return json::detail::read_object(v, head, {}, &stop);
}

json::Fault read_envelope(const json::Node& v, Envelope& envelope, std::size_t& stop) {
  if (v.type == json::Node::Type::object) {
    return json::detail::read_object(v, envelope, {}, &stop);
  }
  stop = v.end;
  if (v.type == json::Node::Type::array) return json::detail::read_array(v, 0, envelope);
  return json::invalid_type(v, "struct Envelope");
}

}  // namespace

std::string daemon_build(std::string_view build) {
  std::string kept;
  for (char c : build) {
    if (kept.size() == kMaxDaemonBuildChars) break;
    if (c >= 0x21 && c <= 0x7E) kept += c;
  }
  return kept.empty() ? "unknown" : kept;
}

kr_core::Result<Response, ClientError> read_answer(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed) {
    return kr_core::Err{
        cannot_read(parsed.error().reason + json::position(line, parsed.error().at))};
  }
  const json::Node& root = *parsed;
  Head head;
  std::size_t stop = root.end;
  if (auto f = read_head(root, head, stop)) {
    return kr_core::Err{cannot_read(*f + json::position(line, stop))};
  }
  if (head.api != kr_core::kApiVersion) {
    return kr_core::Err{ClientError{
        ClientError::Version{daemon_build(head.build), std::string(kr_core::kVersion)}}};
  }
  Envelope envelope;
  stop = root.end;
  if (auto f = read_envelope(root, envelope, stop)) {
    return kr_core::Err{cannot_read(*f + json::position(line, stop))};
  }
  return std::move(envelope.body);
}

}  // namespace kr_api::client
