#include "engine/engine.hpp"
#include "engine/requests/arms.hpp"

namespace korvaned::engine::requests {

bool Arms::dispatch(Engine& e, kr_api::RequestItem& item) {
  using R = kr_api::Request;
  auto answer = [&](kr_api::Response response) {
    (void)item.reply.send(std::move(response));
    return true;
  };
  // An arm that answers once the settings file holds its change.
  auto later = [&](auto arm, const auto& argument) {
    arm(e, argument, answer_to(std::move(item.reply)));
    return true;
  };
  const auto& value = item.request.value;
  if (std::holds_alternative<R::Status>(value)) return answer(status(e));
  if (const auto* b = std::get_if<R::BluetoothReceiver>(&value)) {
    return later(bluetooth_receiver, b->on);
  }
  if (std::holds_alternative<R::FirewallCheck>(value)) return answer(firewall_check(e));
  if (const auto* t = std::get_if<R::Travel>(&value)) return later(travel, *t);
  return false;
}

}  // namespace korvaned::engine::requests
