#pragma once

#include <string>

#include "kr_api/response.hpp"
#include "kr_rt/oneshot.hpp"

namespace korvaned::engine::testing {

// An answer as one line: "done: ..." or "failed: ... [code]"; "other" for any other kind.
inline std::string answer_text(const kr_api::Response& r) {
  if (const auto* d = std::get_if<kr_api::Response::Done>(&r.value)) return "done: " + d->message;
  if (const auto* f = std::get_if<kr_api::Response::Failed>(&r.value)) {
    return "failed: " + f->message + (f->said ? " [" + f->said->code + "]" : "");
  }
  return "other";
}

// The answer that came, as one line; "no answer" while none came.
inline std::string answer_of(kr_rt::OnceReceiver<kr_api::Response>& r) {
  auto got = r.try_recv();
  return got.ok() ? answer_text(got.value()) : "no answer";
}

}  // namespace korvaned::engine::testing
