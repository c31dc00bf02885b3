#pragma once

// This computer's DNS-SD service: the instance name drawn at link start, and the record
// registered again whenever the pairing window opens or closes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kr_core/result.hpp"
#include "kr_link/discovery/service_record.hpp"

namespace kr_link::discovery {

class Responder;

inline constexpr std::string_view kServiceType = "_korvane._udp.local.";
inline constexpr std::string_view kInstancePrefix = "korvane-";

struct Announcement {
  std::string instance_name;  // "korvane-" and 16 lower-case hex digits
  std::string full_name;      // instance name, ".", service type
  std::string host_name;      // instance name followed by ".local."
  std::shared_ptr<Responder> responder;
  std::uint16_t port = 0;  // the UDP port of the link's endpoint
};

// "korvane-" followed by `value` as 16 lower-case hex digits.
std::string instance_name(std::uint64_t value);

// The announcement for an instance drawn from `value` (link start draws it at random).
Announcement make_announcement(std::uint64_t value, std::shared_ptr<Responder> responder,
                               std::uint16_t port);

// The record to register: TXT `v`=1, and with a window name also `pair`=1, `n`=that name and
// `w`=`w_value` as 16 hex digits. Errors are "mDNS record refused: ..." texts.
kr_core::Result<ServiceRecord, std::string> service_record(
    const Announcement& announcement, std::optional<std::string_view> window_name,
    std::uint64_t w_value);

// Registers this computer's service with the responder, with a fresh random `w` when a window
// name is given. Returns once the record is handed to the responder's thread.
kr_core::Status<std::string> announce(const Announcement& announcement,
                                      std::optional<std::string_view> window_name);

// A 64-bit value from the system's random generator: 8 bytes read little-endian.
std::uint64_t random_u64();

}  // namespace kr_link::discovery
