#include "engine/engine.hpp"
#include "engine/requests/arms.hpp"

namespace korvaned::engine::requests {

bool Arms::dispatch(Engine& e, kr_api::RequestItem& item) {
  using R = kr_api::Request;
  // An arm that answers once the settings file holds its change.
  auto later = [&](auto arm, const auto& argument) {
    arm(e, argument, answer_to(std::move(item.reply)));
    return true;
  };
  const auto& value = item.request.value;
  if (const auto* l = std::get_if<R::Locate>(&value)) return later(locate, l->on);
  return false;
}

}  // namespace korvaned::engine::requests
