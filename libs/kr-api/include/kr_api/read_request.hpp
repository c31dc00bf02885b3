#pragma once

// Reading one request line: the envelope read loosely, the API version checked, and only then
// the body read as a `Request`. Every refusal is a ready `failed` answer without a notice.

#include <string>
#include <string_view>

#include "kr_api/request.hpp"
#include "kr_api/response.hpp"
#include "kr_core/result.hpp"

namespace kr_api {

// The request, or the answer that refuses the line. `line` is UTF-8 text already found to be
// within the size and time limits.
kr_core::Result<Request, Response> read_request(std::string_view line);

// A sender's version text as a sentence may repeat it: control characters removed, at most
// 64 characters kept; "unknown" when it is absent or empty.
std::string clean_build(const std::string& build);

}  // namespace kr_api
