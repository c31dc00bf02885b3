#include <asio/ip/udp.hpp>

#include <fmt/format.h>

#include <algorithm>

#include "engine/clipboard/clipboard.hpp"
#include "engine/desk/desk_choices.hpp"
#include "engine/desk/desk_part.hpp"
#include "engine/dispatch.hpp"
#include "engine/edge/edge_part.hpp"
#include "engine/edge/guest_crossing.hpp"
#include "engine/engine.hpp"
#include "engine/features.hpp"
#include "engine/guest/guest_meter.hpp"
#include "engine/guest/guest_part.hpp"
#include "engine/headset/headset.hpp"
#include "engine/lock/lock_keeper.hpp"
#include "engine/log_target.hpp"
#include "engine/monitor/monitor.hpp"
#include "engine/pairing/pairing.hpp"
#include "engine/route/source_route.hpp"
#include "engine/route_ping.hpp"
#include "engine/sound/sound_part.hpp"
#include "kr_core/overload.hpp"
#include "kr_core/platform_format.hpp"
#include "kr_link/quic/address.hpp"

namespace korvaned::engine {

namespace {

namespace msg = kr_core::msg;
using dispatch::handled_by;

// A peer message as the gate reads it.
kr_core::gate::PeerMessage gate_form(const msg::Ready& m) {
  return kr_core::gate::peer::Ready{m.epoch};
}
kr_core::gate::PeerMessage gate_form(const msg::Refusal& m) {
  return kr_core::gate::peer::Refusal{m.epoch, static_cast<std::uint8_t>(m.reason), m.detail};
}
kr_core::gate::PeerMessage gate_form(const msg::Active& m) {
  return kr_core::gate::peer::Active{m.epoch};
}
kr_core::gate::PeerMessage gate_form(const msg::Released& m) {
  return kr_core::gate::peer::Released{m.epoch};
}
kr_core::gate::PeerMessage gate_form(const msg::Abort& m) {
  return kr_core::gate::peer::Abort{m.epoch, static_cast<std::uint8_t>(m.reason)};
}
kr_core::gate::PeerMessage gate_form(const msg::PanelWritten& m) {
  return kr_core::gate::peer::PanelWritten{m.epoch, m.outcome};
}

// What the move's trace shows of a peer message before the gate's reaction to it: Ready, Active
// and Released have a line, the others none.
std::optional<std::string_view> trace_words(const msg::Ready&) {
  return "is ready";
}
std::optional<std::string_view> trace_words(const msg::Active&) {
  return "injects";
}
std::optional<std::string_view> trace_words(const msg::Released&) {
  return "released every key";
}
std::optional<std::string_view> trace_words(const auto&) {
  return std::nullopt;
}

}  // namespace

void Engine::on_link_event(kr_link::LinkEvent event) {
  namespace table = dispatch::link;
  // Pairing changes the roster the layout names computers from; links coming and going are
  // rare enough to look again.
  if (!std::holds_alternative<kr_link::event::Message>(event) &&
      !std::holds_alternative<kr_link::event::Key>(event) &&
      !std::holds_alternative<kr_link::event::Datagram>(event) &&
      !std::holds_alternative<kr_link::event::Audio>(event)) {
    handlers_.edges->layout_moved();
  }
  // The part each event is for; it may move from the event.
  auto to = [&event](Subsystem* part) { (void)part->on_link_event(event); };
  std::visit(kr_core::Overload{
                 [&](const handled_by<table::Up> auto& up) { on_peer_up(up); },
                 [&](const handled_by<table::Down> auto& down) { on_peer_down(down); },
                 [&](handled_by<table::Message> auto& m) {
                   on_peer_message(m.peer, std::move(m.message));
                 },
                 [&](const handled_by<table::Key> auto&) { to(handlers_.guest); },
                 [&](const handled_by<table::Datagram> auto& d) { on_datagram(d); },
                 [&](const handled_by<table::Clipboard> auto&) { to(handlers_.clipboard); },
                 [&](const handled_by<table::Audio> auto&) { to(handlers_.sound); },
                 [&](const handled_by<table::Pairing> auto&) { to(handlers_.pairing); },
                 [&](handled_by<table::Notice> auto& notice) {
                   kr_api::Said said = kr_api::Said::make(notice.notice.code);
                   for (auto& [word, value] : notice.notice.words) {
                     said = std::move(said).with(word, value);
                   }
                   problems_.raise(std::move(notice.notice.text), std::move(said));
                 },
             },
             event);
}

void Engine::on_peer_up(const kr_link::event::Up& up) {
  namespace follow = dispatch::follow;
  seats_.insert_or_assign(up.peer, SeatEntry::from_hello(up.hello));
  kr_rt::log::info(kTarget, fmt::format("link up: {} at {} ({}, korvane {})", seat_name(up.peer),
                                        kr_link::quic::endpoint_text(up.addr), up.hello.platform,
                                        up.hello.app_version));
  // A computer that is back drops what was noted for it, but that it restarted, the silence
  // of a VPN path to it and that it did not know this computer's key.
  problems_.withdraw_seat(up.peer, "input_back_peer_restarted");
  problems_.withdraw_matching("link_vpn_", "_silent", "seat", seat_name(up.peer));
  problems_.withdraw_matching(kr_link::kNotKnownThereCode, "", "seat", seat_name(up.peer));
  dispatch::UpFollowers::tell_each(kr_core::Overload{
      // Its desk is told afresh, and the next step tells it this computer's.
      [&](follow::DeskTable) { handlers_.desk_table->peer_up(up.peer); },
      [&](follow::DeskChoices) { handlers_.desk_choices->peer_up(up.peer, seats_.at(up.peer)); },
      [&](follow::Gate) { feed_gate(kr_core::gate::event::PeerUp{up.peer}); },
      [&](follow::Edges) { handlers_.edges->peer_up(up.peer); },
      // Files go to it only when its Hello lists the files feature.
      [&](follow::Files) {
        if (!parts_.files) return;
        const auto& f = up.hello.features;
        const bool files = std::find(f.begin(), f.end(), "files.v1") != f.end();
        parts_.files->set_peer(up.peer, files ? FilesPeer::Files : FilesPeer::NoFiles);
      },
  });
}

void Engine::on_peer_down(const kr_link::event::Down& down) {
  namespace follow = dispatch::follow;
  kr_rt::log::warn(kTarget, fmt::format("link down: {}: {}", seat_name(down.peer), down.reason));
  seats_.erase(down.peer);
  dispatch::DownFollowers::tell_each(kr_core::Overload{
      [&](follow::Sound) { handlers_.sound->link_down(down.peer); },
      [&](follow::Gate) {
        feed_gate(kr_core::gate::event::PeerDown{down.peer, down.replaced});
      },
      [&](follow::Guest) { handlers_.guest->process_events(guest::event::LinkDown{down.peer}); },
      [&](follow::Files) {
        if (parts_.files) parts_.files->set_peer(down.peer, FilesPeer::Gone);
      },
  });
}

void Engine::on_datagram(const kr_link::event::Datagram& d) {
  if (const auto* p = std::get_if<kr_link::PointerDatagram>(&d.datagram)) {
    const std::uint32_t seq_before = guest_route().last_pointer_seq;
    handlers_.guest->process_events(guest::event::PointerState{
        d.peer, p->route_stamp, p->count, p->x, p->y, p->wheel_h, p->wheel_v, p->buttons});
    if (guest_route().last_pointer_seq != seq_before) {
      handlers_.guest_meter->meter(d.peer, p->route_stamp, p->count, d.received_at);
    }
    return;
  }
  const RouteDatagram route_datagram =
      decode_route_datagram(std::get<kr_link::OtherDatagram>(d.datagram));
  if (const auto* pong = std::get_if<RoutePong>(&route_datagram)) {
    // An answer to this computer's route ping; a good one also holds the input side's lease.
    handlers_.source_route->ping_answered(d.peer, pong->seq, pong->wait_p50_us, pong->wait_p99_us,
                                          pong->on_battery);
    handlers_.sound->heard_from(d.peer, now_ms());
    feed_gate(kr_core::gate::event::PeerKeys{d.peer, pong->epoch,
                                             static_cast<std::uint8_t>(pong->guest)});
    bool good = (pong->guest == GuestCode::Guest || pong->guest == GuestCode::Flagged) &&
                pong->epoch == static_cast<std::uint32_t>(gate_.epoch) && route_seat() == d.peer;
    if (good && route_gen_) (void)parts_.gate_word->renew_answers(*route_gen_, now_ms());
    return;
  }
  // A ping of another computer's route here: the guest route hears of it, and it is answered.
  const auto& ping = std::get<RoutePing>(route_datagram);
  handlers_.guest->process_events(guest::event::Lease{d.peer, ping.generation});
  const guest::GuestRoute& route = guest_route();
  RoutePong reply;
  reply.seq = ping.seq;
  reply.sent_ms = ping.sent_ms;
  reply.on_battery = handlers_.source_route->on_battery();
  bool ours = route.state != guest::RouteState::Vacant && route.seat == d.peer;
  reply.epoch = ours ? static_cast<std::uint32_t>(route.epoch) : 0;
  if (ours) {
    const guest::WaitFigures figures = handlers_.guest_meter->wait_figures(d.peer);
    reply.wait_p50_us = figures.median;
    reply.wait_p99_us = figures.p99;
  }
  reply.guest = !ours                                      ? GuestCode::NoGuest
                : route.state == guest::RouteState::Active ? GuestCode::Guest
                                                           : GuestCode::Leaving;
  if (ours &&
      (route.state == guest::RouteState::Preparing || route.state == guest::RouteState::Waiting)) {
    reply.guest = GuestCode::Guest;
  }
  reply.capture = parts_.cells->read_health();
  (void)parts_.link->send_datagram(d.peer, encode_route_datagram(reply));
}

void Engine::on_peer_message(const SeatId& sender, msg::ControlMessage message) {
  namespace table = dispatch::peer;
  auto to = [&](Subsystem* part) { (void)part->on_peer_message(sender, message); };
  // The gate, which the move's trace shows these messages before.
  auto to_gate = [&](const auto& m) {
    if (const auto words = trace_words(m)) trace(fmt::format("{} {}", seat_name(sender), *words));
    feed_gate(kr_core::gate::event::Peer{gate_form(m), sender});
  };
  std::visit(kr_core::Overload{
                 [](const handled_by<table::Ignored> auto&) {},
                 [&](const handled_by<table::Unsupported> auto& m) {
                   kr_rt::log::warn(
                       kTarget,
                       fmt::format("{} does not know message {}: update korvane on both computers",
                                   seat_name(sender), m.msg_type));
                 },
                 [&](const handled_by<table::Gate> auto& m) { to_gate(m); },
                 // An Abort may also end a route of another computer's input on this one.
                 [&](const handled_by<table::GateThenGuest> auto& m) {
                   to_gate(m);
                   to(handlers_.guest);
                 },
                 [&](const handled_by<table::MonitorThenGate> auto& m) {
                   handlers_.monitor->peer_wrote(sender, m.epoch, m.outcome);
                   to_gate(m);
                 },
                 // The clipboard gives back what the sender's route brought and passes the message
                 // on: the guest route ends on it.
                 [&](const handled_by<table::ClipboardThenGuest> auto&) {
                   to(handlers_.clipboard);
                   to(handlers_.guest);
                 },
                 [&](const handled_by<table::Guest> auto&) { to(handlers_.guest); },
                 [&](const handled_by<table::EdgeOut> auto& m) { on_edge_out_message(sender, m); },
                 [&](const handled_by<table::DeskTable> auto&) { to(handlers_.desk_table); },
                 [&](const handled_by<table::Lock> auto&) { to(handlers_.lock); },
                 [&](const handled_by<table::Headset> auto&) { to(handlers_.headset); },
                 [&](const handled_by<table::DeskChoices> auto&) { to(handlers_.desk_choices); },
                 [&](const handled_by<table::Crossing> auto&) { to(handlers_.crossing); },
                 [&](const handled_by<table::Edges> auto&) { to(handlers_.edges); },
                 [&](const handled_by<table::Sound> auto&) { to(handlers_.sound); },
             },
             message.value);
}

}  // namespace korvaned::engine
