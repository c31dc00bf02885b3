#pragma once
// How requests name computers: the seat name a request gives, a target that gives no seat, and
// a received or typed name cut before it is repeated.

#include <optional>
#include <string>
#include <string_view>

#include "kr_api/response.hpp"
#include "kr_core/gate/target.hpp"
#include "kr_core/id.hpp"
#include "kr_core/result.hpp"

namespace korvaned::engine::requests {

// A name is repeated in an answer at most this long.
inline constexpr std::size_t kNameCutBytes = 200;

// The seat name a request names, or the failed answer that goes back for a text that is none.
kr_core::Result<kr_core::id::SeatName, kr_api::Response> seat_name_arg(std::string_view text);

// The failed answer for a target that gives no seat.
kr_api::Response target_failed(const kr_core::gate::TargetError& error);

// The longest beginning of `text` of at most 200 bytes that ends at a character's end; the
// empty text when that holds a control or format character.
std::string cut_name(std::string_view text);

// "no paired computer is called {}: run `korvane peers` for the names" with `peer_unknown`.
kr_api::Response no_such_peer(std::string_view name);

// Nothing when `text` is an address as host:port, else the sentence that says it is not.
std::optional<std::string> check_address(std::string_view text);

}  // namespace korvaned::engine::requests
