#include "engine/words.hpp"

#include <fmt/format.h>

#include "kr_rt/log.hpp"

namespace korvaned::engine::words {

NotSaved settings_not_saved(std::string_view what, const kr_store::StoreError& error) {
  std::string why = error.message();
  std::string sentence = fmt::format("{} could not be saved: {}", what, why);
  kr_rt::log::warn("korvaned::engine", sentence);
  return NotSaved{std::move(sentence), kr_api::Said::make("settings_not_saved").with("why", why)};
}

}  // namespace korvaned::engine::words
