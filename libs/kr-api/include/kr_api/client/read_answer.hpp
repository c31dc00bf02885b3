#pragma once

// Turning the bytes of one answer line into a `Response`: the head first (the API version and
// korvaned's build), then, for an answer of this API version only, the whole envelope with its
// body.

#include <cstdint>
#include <string>
#include <string_view>

#include "kr_api/client_error.hpp"
#include "kr_api/response.hpp"
#include "kr_core/result.hpp"

namespace kr_api::client {

// Most characters of korvaned's build text that the version error repeats.
inline constexpr std::size_t kMaxDaemonBuildChars = 64;

// The first reading of an answer line: every member but these two is passed over.
struct Head {
  std::uint32_t api = 0;
  std::string build;
};

// The second reading, of an answer line of this API version.
struct Envelope {
  std::uint32_t api = 0;
  std::string build;
  Response body;
};

// The answer in `line` (its line feed included when there was one), or why it is none.
kr_core::Result<Response, ClientError> read_answer(std::string_view line);

// korvaned's build text as the version error shows it: only the characters from U+0021 to
// U+007E, at most 64 of them, or "unknown" when none is left.
std::string daemon_build(std::string_view build);

}  // namespace kr_api::client

namespace kr_api::describe {

template <>
struct Record<client::Head> {
  static constexpr std::string_view name = "Head";
  static constexpr auto fields =
      std::tuple{field("api", &client::Head::api, Presence::required),
                 field("build", &client::Head::build, Presence::defaulted)};
};

template <>
struct Record<client::Envelope> {
  static constexpr std::string_view name = "Envelope";
  static constexpr auto fields =
      std::tuple{field("api", &client::Envelope::api, Presence::required),
                 field("build", &client::Envelope::build, Presence::required),
                 field("body", &client::Envelope::body, Presence::required)};
};

}  // namespace kr_api::describe
