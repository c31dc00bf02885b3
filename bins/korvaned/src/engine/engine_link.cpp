#include <asio/ip/udp.hpp>

#include <fmt/format.h>

#include <algorithm>

#include "engine/desk/desk_choices.hpp"
#include "engine/desk/desk_part.hpp"
#include "engine/edge/edge_handle.hpp"
#include "engine/engine.hpp"
#include "engine/features.hpp"
#include "engine/guest/guest_meter.hpp"
#include "engine/guest/guest_part.hpp"
#include "engine/log_target.hpp"
#include "engine/monitor/monitor_handle.hpp"
#include "engine/route/source_route.hpp"
#include "engine/route_ping.hpp"
#include "engine/sound/sound_handle.hpp"
#include "kr_core/platform_format.hpp"

namespace korvaned::engine {

namespace {

namespace msg = kr_core::msg;

std::string address_text(const asio::ip::udp::endpoint& e) {
  if (e.address().is_v6()) return fmt::format("[{}]:{}", e.address().to_string(), e.port());
  return fmt::format("{}:{}", e.address().to_string(), e.port());
}

}  // namespace

void Engine::on_link_event(kr_link::LinkEvent event) {
  // Pairing changes the roster the layout names computers from; links coming and going are
  // rare enough to look again.
  if (!std::holds_alternative<kr_link::event::Message>(event) &&
      !std::holds_alternative<kr_link::event::Key>(event) &&
      !std::holds_alternative<kr_link::event::Datagram>(event) &&
      !std::holds_alternative<kr_link::event::Audio>(event)) {
    layout_moved();
  }
  if (auto* up = std::get_if<kr_link::event::Up>(&event)) {
    seats_.insert_or_assign(up->peer, SeatEntry::from_hello(up->hello));
    kr_rt::log::info(
        kTarget, fmt::format("link up: {} at {} ({}, korvane {})", seat_name(up->peer),
                             address_text(up->addr), up->hello.platform, up->hello.app_version));
    // A computer that is back drops what was noted for it, but that it restarted, the silence
    // of a VPN path to it and that it did not know this computer's key.
    problems_.withdraw_seat(up->peer, "input_back_peer_restarted");
    problems_.withdraw_matching("link_vpn_", "_silent", "seat", seat_name(up->peer));
    problems_.withdraw_matching(kr_link::kNotKnownThereCode, "", "seat", seat_name(up->peer));
    // Its desk is told afresh, and the next step tells it this computer's.
    part_.desk_table->peer_up(up->peer);
    part_.desk_choices->peer_up(up->peer, seats_.at(up->peer));
    feed_gate(kr_core::gate::event::PeerUp{up->peer});
    part_.edges->peer_up(up->peer);
    // Files go to it only when its Hello lists the files feature.
    if (parts_.files) {
      const auto& f = up->hello.features;
      const bool files = std::find(f.begin(), f.end(), "files.v1") != f.end();
      parts_.files->set_peer(up->peer, files ? FilesPeer::Files : FilesPeer::NoFiles);
    }
    return;
  }
  if (auto* down = std::get_if<kr_link::event::Down>(&event)) {
    kr_rt::log::warn(kTarget,
                     fmt::format("link down: {}: {}", seat_name(down->peer), down->reason));
    seats_.erase(down->peer);
    part_.sound->link_down(down->peer);
    feed_gate(kr_core::gate::event::PeerDown{down->peer, down->replaced});
    part_.guest->process_events(guest::event::LinkDown{down->peer});
    if (parts_.files) parts_.files->set_peer(down->peer, FilesPeer::Gone);
    return;
  }
  if (auto* m = std::get_if<kr_link::event::Message>(&event)) {
    return on_peer_message(m->peer, std::move(m->message));
  }
  if (const auto* d = std::get_if<kr_link::event::Datagram>(&event)) {
    if (const auto* p = std::get_if<kr_link::PointerDatagram>(&d->datagram)) {
      const std::uint32_t seq_before = guest_route().last_pointer_seq;
      part_.guest->process_events(guest::event::PointerState{
          d->peer, p->route_stamp, p->count, p->x, p->y, p->wheel_h, p->wheel_v, p->buttons});
      if (guest_route().last_pointer_seq != seq_before) {
        part_.guest_meter->meter(d->peer, p->route_stamp, p->count, d->received_at);
      }
      return;
    }
    const RouteDatagram route_datagram =
        decode_route_datagram(std::get<kr_link::OtherDatagram>(d->datagram));
    if (const auto* pong = std::get_if<RoutePong>(&route_datagram)) {
      // An answer to this computer's route ping; a good one also holds the input side's lease.
      part_.source_route->ping_answered(d->peer, pong->seq, pong->wait_p50_us, pong->wait_p99_us,
                                        pong->on_battery);
      part_.sound->heard_from(d->peer, now_ms());
      feed_gate(kr_core::gate::event::PeerKeys{d->peer, pong->epoch,
                                               static_cast<std::uint8_t>(pong->guest)});
      bool good = (pong->guest == GuestCode::Guest || pong->guest == GuestCode::Flagged) &&
                  pong->epoch == static_cast<std::uint32_t>(gate_.epoch) && route_seat() == d->peer;
      if (good && route_gen_) (void)parts_.gate_word->renew_answers(*route_gen_, now_ms());
      return;
    }
    {
      const auto& ping = std::get<RoutePing>(route_datagram);
      part_.guest->process_events(guest::event::Lease{d->peer, ping.generation});
      const guest::GuestRoute& route = guest_route();
      RoutePong reply;
      reply.seq = ping.seq;
      reply.sent_ms = ping.sent_ms;
      reply.on_battery = part_.source_route->on_battery();
      bool ours = route.state != guest::RouteState::Vacant && route.seat == d->peer;
      reply.epoch = ours ? static_cast<std::uint32_t>(route.epoch) : 0;
      if (ours) {
        const guest::WaitFigures figures = part_.guest_meter->wait_figures(d->peer);
        reply.wait_p50_us = figures.median;
        reply.wait_p99_us = figures.p99;
      }
      reply.guest = !ours                                      ? GuestCode::NoGuest
                    : route.state == guest::RouteState::Active ? GuestCode::Guest
                                                               : GuestCode::Leaving;
      if (ours && (route.state == guest::RouteState::Preparing ||
                   route.state == guest::RouteState::Waiting)) {
        reply.guest = GuestCode::Guest;
      }
      reply.capture = parts_.cells->read_health();
      (void)parts_.link->send_datagram(d->peer, encode_route_datagram(reply));
    }
    return;
  }
  if (auto* notice = std::get_if<kr_link::event::Notice>(&event)) {
    kr_api::Said said = kr_api::Said::make(notice->notice.code);
    for (auto& [word, value] : notice->notice.words) said = std::move(said).with(word, value);
    problems_.raise(std::move(notice->notice.text), std::move(said));
    return;
  }
  for (const auto& part : subsystems_) {
    if (part->on_link_event(event)) return;
  }
  kr_rt::log::debug(kTarget, "a link event for a later part of the engine was dropped",
                    {{"kind", kr_rt::log::number(static_cast<std::uint64_t>(event.index()))}});
}

void Engine::on_peer_message(const SeatId& sender, msg::ControlMessage message) {
  namespace peer = kr_core::gate::peer;
  std::optional<kr_core::gate::PeerMessage> for_gate;
  // The move's trace shows these messages before the gate's reaction to them.
  if (const auto* m = message.as<msg::Ready>()) {
    trace(fmt::format("{} is ready", seat_name(sender)));
    for_gate = peer::Ready{m->epoch};
  }
  if (const auto* m = message.as<msg::Refusal>()) {
    for_gate = peer::Refusal{m->epoch, static_cast<std::uint8_t>(m->reason), m->detail};
  }
  if (const auto* m = message.as<msg::Active>()) {
    trace(fmt::format("{} injects", seat_name(sender)));
    for_gate = peer::Active{m->epoch};
  }
  if (const auto* m = message.as<msg::Released>()) {
    trace(fmt::format("{} released every key", seat_name(sender)));
    for_gate = peer::Released{m->epoch};
  }
  if (const auto* m = message.as<msg::Abort>()) {
    for_gate = peer::Abort{m->epoch, static_cast<std::uint8_t>(m->reason)};
  }
  if (const auto* m = message.as<msg::PanelWritten>()) {
    part_.monitor->peer_wrote(sender, m->epoch, m->outcome);
    for_gate = peer::PanelWritten{m->epoch, m->outcome};
  }
  if (for_gate) {
    feed_gate(kr_core::gate::event::Peer{std::move(*for_gate), sender});
    // An Abort may also end a route of another computer's input on this one.
    if (!message.as<msg::Abort>()) return;
  }
  if (const auto* m = message.as<msg::EdgeOut>()) return on_edge_out_message(sender, *m);
  if (const auto* m = message.as<msg::Unsupported>()) {
    kr_rt::log::warn(kTarget,
                     fmt::format("{} does not know message {}: update korvane on both computers",
                                 seat_name(sender), m->msg_type));
    return;
  }
  // Each message has its part; a part that has no use for it now drops it.
  for (const auto& part : subsystems_) {
    if (part->on_peer_message(sender, message)) return;
  }
}

}  // namespace korvaned::engine
