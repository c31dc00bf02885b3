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
  if (std::holds_alternative<R::Peers>(value))
    return answer(kr_api::Response::Peers{peer_views(e)});
  if (const auto* f = std::get_if<R::PeerForget>(&value)) return later(peer_forget, f->name);
  if (const auto* a = std::get_if<R::PeerAddress>(&value)) return answer(peer_address(e, *a));
  if (const auto* p = std::get_if<R::SeatPause>(&value)) return later(seat_pause, *p);
  if (const auto* b = std::get_if<R::BluetoothReceiver>(&value)) {
    return later(bluetooth_receiver, b->on);
  }
  if (const auto* l = std::get_if<R::Locate>(&value)) return later(locate, l->on);
  if (std::holds_alternative<R::FirewallCheck>(value)) return answer(firewall_check(e));
  if (const auto* t = std::get_if<R::Travel>(&value)) return later(travel, *t);
  return false;
}

}  // namespace korvaned::engine::requests
