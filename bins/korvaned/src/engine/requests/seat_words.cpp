#include "engine/requests/seat_words.hpp"

#include <fmt/format.h>

#include "kr_core/msg/text.hpp"
#include "kr_core/proto/utf8.hpp"
#include "kr_link/quic/host_port.hpp"

namespace korvaned::engine::requests {

using kr_api::Response;
using kr_api::Said;

kr_core::Result<kr_core::id::SeatName, Response> seat_name_arg(std::string_view text) {
  auto name = kr_core::id::SeatName::parse(text);
  if (name.ok()) return std::move(name).value();
  return kr_core::Err{Response::failed(name.error().message(),
                                       Said::make("peer_unknown").with("seat", std::string(text)))};
}

Response target_failed(const kr_core::gate::TargetError& error) {
  using Kind = kr_core::gate::TargetError::Kind;
  switch (error.kind()) {
    case Kind::AlreadyHere:
      return Response::failed(error.message(), Said::make("switch_already_home"));
    case Kind::NonePaired:
      return Response::failed(error.message(), Said::make("switch_no_seats"));
    case Kind::NoneConnected:
      return Response::failed(error.message(), Said::make("switch_none_online"));
    case Kind::AllPaused:
      return Response::failed(error.message(), Said::make("switch_all_paused"));
    case Kind::Unknown:
      return Response::failed(error.message(),
                              Said::make("peer_unknown").with("seat", error.name()));
    case Kind::NotConnected:
      break;
  }
  return Response::failed(error.message(), Said::make("switch_offline").with("seat", error.name()));
}

std::string cut_name(std::string_view text) {
  std::string_view cut = kr_core::msg::cut_text(text, kNameCutBytes);
  for (std::size_t i = 0; i < cut.size();) {
    if (kr_core::msg::is_control_or_format(kr_core::proto::next_code_point(cut, i))) return {};
  }
  return std::string(cut);
}

Response no_such_peer(std::string_view name) {
  return target_failed(kr_core::gate::TargetError::unknown(std::string(name)));
}

std::optional<std::string> check_address(std::string_view text) {
  if (kr_link::quic::HostPort::parse(text).ok()) return std::nullopt;
  return fmt::format(
      "{} is not an address: give it as host:port, as `korvane status` shows on that computer, "
      "for example 192.168.1.20:47400",
      text);
}

}  // namespace korvaned::engine::requests
