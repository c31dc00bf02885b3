#include "engine/engine.hpp"
#include "engine/requests/arms.hpp"

namespace korvaned::engine::requests {

bool Arms::dispatch(Engine& e, kr_api::RequestItem& item) {
  using R = kr_api::Request;
  auto answer = [&](kr_api::Response response) {
    (void)item.reply.send(std::move(response));
    return true;
  };
  const auto& value = item.request.value;
  if (std::holds_alternative<R::Status>(value)) return answer(status(e));
  if (std::holds_alternative<R::Peers>(value))
    return answer(kr_api::Response::Peers{peer_views(e)});
  if (const auto* f = std::get_if<R::PeerForget>(&value)) return answer(peer_forget(e, f->name));
  if (const auto* a = std::get_if<R::PeerAddress>(&value)) return answer(peer_address(e, *a));
  if (const auto* p = std::get_if<R::SeatPause>(&value)) return answer(seat_pause(e, *p));
  if (const auto* b = std::get_if<R::BluetoothReceiver>(&value)) {
    return answer(bluetooth_receiver(e, b->on));
  }
  if (const auto* l = std::get_if<R::Locate>(&value)) return answer(locate(e, l->on));
  if (std::holds_alternative<R::FirewallCheck>(value)) return answer(firewall_check(e));
  if (const auto* s = std::get_if<R::SoundOnly>(&value)) return answer(sound_only(e, s->from));
  if (std::holds_alternative<R::SoundStop>(value)) return answer(sound_stop(e));
  if (const auto* t = std::get_if<R::Travel>(&value)) return answer(travel(e, *t));
  if (const auto* a = std::get_if<R::Audio>(&value)) return answer(audio(e, *a));
  if (const auto* v = std::get_if<R::PeerVolume>(&value)) return answer(peer_volume(e, *v));
  if (const auto* f = std::get_if<R::SoundFollows>(&value)) return answer(sound_follows(e, *f));
  if (std::holds_alternative<R::Displays>(value)) {
    return answer(kr_api::Response::Displays{layout_seats(e)});
  }
  if (const auto* l = std::get_if<R::Layout>(&value)) {
    return answer(l->set ? apply_layout(e, *l->set) : kr_api::Response{layout_view(e)});
  }
  if (const auto* m = std::get_if<R::LayoutMarkShared>(&value)) return answer(mark_shared(e, *m));
  if (const auto* p = std::get_if<R::EdgePause>(&value)) return answer(edge_pause(e, p->paused));
  return false;
}

}  // namespace korvaned::engine::requests
