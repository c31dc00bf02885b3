#pragma once

// What the local API server decides without the engine: how long each request may take, the
// answers it makes itself, and what a read line comes to. Pure functions; the connection task
// carries them out.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "kr_api/request.hpp"
#include "kr_api/response.hpp"

namespace kr_api::server {

// Longest request line, its line feed included; the reader stops one byte later.
inline constexpr std::size_t kMaxRequestBytes = 65536;
inline constexpr std::size_t kReadCap = kMaxRequestBytes + 1;
inline constexpr std::size_t kReadChunk = 8192;
inline constexpr std::uint64_t kReadSeconds = 5;

// Seconds the engine has to take and answer the request: 60 for pairing by code and the
// Bluetooth requests, 37 for moves and home, 30 for sending files, 5 for every other.
std::uint64_t reply_seconds(const Request& request);

Response busy_reply(std::uint64_t seconds);
Response not_utf8();
Response not_in_time();
Response too_long();
Response stopping();
Response dropped();

// How the reading of a request line ended.
enum class ReadEnd {
  line_feed,  // a line feed came (it ends the line)
  closed,     // the client closed its side
  cap,        // kReadCap bytes came without a line feed
  deadline,   // the read deadline passed first
  failed,     // the socket failed
};

// No answer at all: the connection is just closed.
struct Silence {};

// What a read comes to: the request for the engine, a ready answer, or silence.
std::variant<Request, Response, Silence> judge_read(ReadEnd end, std::string_view line);

// `text` without its trailing Unicode white space (line feed and carriage return included).
std::string_view trim_end_white_space(std::string_view text);

// Drops the oldest file transfers (the end of the newest-first list) of a status or files
// answer until its answer line holds at most `limit` bytes before its line feed; returns how
// many were dropped.
std::size_t fit_transfers(Response& response, std::size_t limit);

}  // namespace kr_api::server
