#pragma once
// Why a Link operation could not be done. Every operation answers at once, so these are values
// the engine shows or acts on; each kind has one fixed sentence.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "kr_core/id.hpp"

namespace kr_link {

struct LinkError {
  enum class Kind : std::uint8_t {
    NotConnected = 0,     // seat
    NotPaired = 1,        // seat
    PortInUse = 2,        // port
    NotAnAddress = 3,     // text as typed
    NoPairingWindow = 4,  //
    NotKeepingUp = 5,     // seat
    ShuttingDown = 6,     //
    PairingUnderWay = 7,  //
    Message = 8,          // text
    NotBuilt = 9,         // what, package
  };
  Kind kind = Kind::Message;
  kr_core::id::SeatId seat;
  std::uint16_t port = 0;
  std::string text;
  std::string_view what;     // NotBuilt
  std::string_view package;  // NotBuilt

  static LinkError of(Kind k) {
    LinkError e;
    e.kind = k;
    return e;
  }
  static LinkError with_seat(Kind k, const kr_core::id::SeatId& s) {
    auto e = of(k);
    e.seat = s;
    return e;
  }
  static LinkError with_text(Kind k, std::string t) {
    auto e = of(k);
    e.text = std::move(t);
    return e;
  }
  static LinkError not_connected(const kr_core::id::SeatId& s) {
    return with_seat(Kind::NotConnected, s);
  }
  static LinkError not_paired(const kr_core::id::SeatId& s) {
    return with_seat(Kind::NotPaired, s);
  }
  static LinkError port_in_use(std::uint16_t p) {
    auto e = of(Kind::PortInUse);
    e.port = p;
    return e;
  }
  static LinkError not_an_address(std::string typed) {
    return with_text(Kind::NotAnAddress, std::move(typed));
  }
  static LinkError no_pairing_window() { return of(Kind::NoPairingWindow); }
  static LinkError not_keeping_up(const kr_core::id::SeatId& s) {
    return with_seat(Kind::NotKeepingUp, s);
  }
  static LinkError shutting_down() { return of(Kind::ShuttingDown); }
  static LinkError pairing_under_way() { return of(Kind::PairingUnderWay); }
  static LinkError message(std::string t) { return with_text(Kind::Message, std::move(t)); }
  static LinkError not_built(std::string_view what, std::string_view package) {
    auto e = of(Kind::NotBuilt);
    e.what = what;
    e.package = package;
    return e;
  }

  // The sentence people read.
  std::string message() const;

  bool operator==(const LinkError&) const = default;
};

}  // namespace kr_link
