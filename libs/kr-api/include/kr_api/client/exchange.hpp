#pragma once

// korvane's one blocking exchange with korvaned: connect to its socket, make sure korvaned runs
// as this user, send one request line, read one answer line, all within the request's reply
// deadline, on a single-threaded runtime of the exchange's own on the calling thread.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "kr_api/client_error.hpp"
#include "kr_api/envelope.hpp"
#include "kr_api/request.hpp"
#include "kr_api/response.hpp"
#include "kr_core/result.hpp"

namespace kr_api::client {

// The connect phase ends at the earlier of this and the reply deadline.
inline constexpr std::chrono::seconds kConnectCap{2};
// How long to wait before trying a listener with a full backlog again.
inline constexpr std::chrono::milliseconds kBusyWait{50};
inline constexpr std::size_t kReadChunk = 8192;
// The most read of an answer: the longest answer line and its line feed.
inline constexpr std::size_t kAnswerReadCap = kMaxAnswerBytes + 1;

// How long korvaned has to answer `request`: 62 s for joining a pairing and the Bluetooth
// requests, 39 s for moves and home, 32 s for sending files, 7 s for every other.
std::chrono::seconds reply_deadline(const Request& request);

// The path of korvaned's socket for this user.
kr_core::Result<std::filesystem::path, ClientError> endpoint();

// Sends `request` and reads its answer, with the reply deadline of its kind.
kr_core::Result<Response, ClientError> request(Request request);

// Sends `request` to the socket at `path` and reads its answer, all within `deadline`.
kr_core::Result<Response, ClientError> exchange(const std::filesystem::path& path,
                                                const Request& request,
                                                std::chrono::milliseconds deadline);

// The answer bytes for `line` (its line feed included when one came), or why there are none:
// connect, owner check, write and read, on a runtime of its own.
kr_core::Result<std::string, ClientError> talk(const std::filesystem::path& path,
                                               const std::string& line,
                                               std::chrono::milliseconds deadline);

// Whether this process runs with the rights of the administrator (effective uid 0).
bool is_elevated();

// The path of korvaned's log file as text; empty without the program's folders.
std::string log_path();
// "Its log says why: {path}." or, without the program's folders, "Its log says why."
std::string log_hint();
std::string answer_too_long();
// Denied when SUDO_UID is set (korvaned answers no other user), else the text that korvaned
// closed the connection without answering.
ClientError closed_without_answer();
// "{} s" with whole seconds, else "{} ms".
std::string duration_text(std::chrono::milliseconds length);

}  // namespace kr_api::client
