#include "engine/requests/done.hpp"

#include "engine/log_target.hpp"
#include "engine/words.hpp"
#include "kr_rt/log.hpp"

namespace korvaned::engine::requests {

kr_api::Response done(std::string sentence) {
  kr_rt::log::info(kTarget, sentence);
  return kr_api::Response::Done{std::move(sentence)};
}

kr_api::Response roster_not_saved(std::string sentence, const std::string& why) {
  kr_rt::log::warn(kTarget, sentence);
  return kr_api::Response::failed(std::move(sentence),
                                  kr_api::Said::make("peers_not_saved").with("why", why));
}

std::optional<kr_api::Response> save_first(
    const std::optional<std::filesystem::path>& path, std::string_view what,
    const std::function<Saved(const std::filesystem::path&)>& save) {
  if (!path) return std::nullopt;
  Saved saved = save(*path);
  if (saved.ok()) {
    if (saved.value().damage) kr_rt::log::warn(kTarget, saved.value().damage->message(*path));
    return std::nullopt;
  }
  words::NotSaved failed = words::settings_not_saved(what, saved.error());
  return kr_api::Response::failed(std::move(failed.sentence), std::move(failed.said));
}

}  // namespace korvaned::engine::requests
