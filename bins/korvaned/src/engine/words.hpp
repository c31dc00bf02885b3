#pragma once

// Sentences and notices the engine gives in more than one place.

#include <string>
#include <string_view>

#include "kr_api/said.hpp"
#include "kr_store/store_error.hpp"

namespace korvaned::engine::words {

// A setting that could not be saved: the sentence and its notice.
struct NotSaved {
  std::string sentence;
  kr_api::Said said;
};

// Logs "{what} could not be saved: {why}" as a warning and gives it with the notice
// `settings_not_saved`, whose word `why` is the error's text.
NotSaved settings_not_saved(std::string_view what, const kr_store::StoreError& error);

}  // namespace korvaned::engine::words
