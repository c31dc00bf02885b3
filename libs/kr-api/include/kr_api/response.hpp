#pragma once

// The answer to one request: ten kinds, tagged by "kind".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kr_api/answer_records.hpp"
#include "kr_api/describe.hpp"
#include "kr_api/said.hpp"
#include "kr_api/status.hpp"

namespace kr_api {

struct Response {
  // The pairing window just opened here.
  struct PairOpen {
    std::string code;
    std::uint64_t expires_in_s = 0;
    std::string name;
    bool operator==(const PairOpen&) const = default;
  };
  struct Peers {
    std::vector<PeerView> peers;
    bool operator==(const Peers&) const = default;
  };
  struct Displays {
    std::vector<LayoutSeat> seats;
    bool operator==(const Displays&) const = default;
  };
  struct Files {
    std::vector<TransferView> transfers;
    bool operator==(const Files&) const = default;
  };
  // A request that was carried out.
  struct Done {
    std::string message;
    bool operator==(const Done&) const = default;
  };
  // A request that could not be carried out, with the same problem as a notice when it has one.
  struct Failed {
    std::string message;
    std::optional<Said> said;
    bool operator==(const Failed&) const = default;
  };

  using Variant = std::variant<Status, PairOpen, PairCheck, Peers, BluetoothView, Displays,
                               LayoutView, Files, Done, Failed>;
  Variant value;

  template <class T>
  Response(T v) : value(std::move(v)) {}
  Response() = default;

  static Response failed(std::string message, std::optional<Said> said = std::nullopt) {
    return Failed{std::move(message), std::move(said)};
  }

  bool operator==(const Response&) const = default;
};

}  // namespace kr_api

namespace kr_api::describe {

template <>
struct Tagged<Response> {
  static constexpr std::string_view name = "Response";
  static constexpr std::string_view tag = "kind";
  // korvane takes the kind by its word only, never by its index.
  static constexpr bool words_only = true;
  static constexpr std::array<std::string_view, 10> words = {
      "status",   "pair-open", "pair-check", "peers", "bluetooth",
      "displays", "layout",    "files",      "done",  "failed"};
};

template <>
struct Record<Response::PairOpen> {
  static constexpr std::string_view name = "Response::PairOpen";
  static constexpr auto fields =
      std::tuple{field("code", &Response::PairOpen::code),
                 field("expires_in_s", &Response::PairOpen::expires_in_s),
                 field("name", &Response::PairOpen::name)};
};
template <>
struct Record<Response::Peers> {
  static constexpr std::string_view name = "Response::Peers";
  static constexpr auto fields = std::tuple{field("peers", &Response::Peers::peers)};
};
template <>
struct Record<Response::Displays> {
  static constexpr std::string_view name = "Response::Displays";
  static constexpr auto fields = std::tuple{field("seats", &Response::Displays::seats)};
};
template <>
struct Record<Response::Files> {
  static constexpr std::string_view name = "Response::Files";
  static constexpr auto fields = std::tuple{field("transfers", &Response::Files::transfers)};
};
template <>
struct Record<Response::Done> {
  static constexpr std::string_view name = "Response::Done";
  static constexpr auto fields = std::tuple{field("message", &Response::Done::message)};
};
template <>
struct Record<Response::Failed> {
  static constexpr std::string_view name = "Response::Failed";
  static constexpr auto fields =
      std::tuple{field("message", &Response::Failed::message),
                 field("said", &Response::Failed::said, Presence::omitted)};
};

}  // namespace kr_api::describe
