#include "engine/requests/done.hpp"

#include "engine/log_target.hpp"
#include "engine/words.hpp"
#include "kr_rt/log.hpp"

#include <memory>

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

kr_api::Response not_saved(words::NotSaved failed) {
  return kr_api::Response::failed(std::move(failed.sentence), std::move(failed.said));
}

Answer answer_to(kr_rt::OnceSender<kr_api::Response> reply) {
  auto once = std::make_shared<kr_rt::OnceSender<kr_api::Response>>(std::move(reply));
  return [once](kr_api::Response response) { (void)once->send(std::move(response)); };
}

SettingsSave save_then(std::string what, std::function<Saved(const std::filesystem::path&)> write,
                       std::function<kr_api::Response()> saved, Answer answer) {
  auto then = [saved = std::move(saved), answer](std::optional<words::NotSaved> failed) {
    if (failed) return answer(not_saved(std::move(*failed)));
    answer(saved());
  };
  return SettingsSave{std::move(what), std::move(write), std::move(then)};
}

SettingsTurn arm_turn(std::function<ArmTurn()> arm, Answer answer) {
  return [arm = std::move(arm), answer = std::move(answer)]() -> std::optional<SettingsSave> {
    ArmTurn turned = arm();
    if (auto* save = std::get_if<SettingsSave>(&turned)) return std::move(*save);
    answer(std::move(std::get<kr_api::Response>(turned)));
    return std::nullopt;
  };
}

}  // namespace korvaned::engine::requests
