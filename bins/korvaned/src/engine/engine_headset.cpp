// The headset that follows the keyboard: what the engine tells the follow, how it carries out
// what the follow asks, the Bluetooth thread's reports and the headset messages of other
// computers.

#include <fmt/format.h>

#include "engine/engine.hpp"

namespace korvaned::engine {

namespace {

namespace msg = kr_core::msg;
namespace hs = headset_state;
using kr_api::Said;
using kr_core::gate::add_ms;

constexpr std::string_view kTarget = "korvaned::engine::headset";

// HeadsetState replies.
constexpr std::uint8_t kReplyConnected = 1;
constexpr std::uint8_t kReplyRefused = 2;
constexpr std::uint8_t kReplyNotNeeded = 3;

// A sentence of the follow's table, with its notice when it has one.
struct Sentence {
  std::string text;
  std::optional<Said> said;
};

Said with_seat(std::string_view code, std::string_view name) {
  return Said::make(code).with("seat", name);
}
Said with_seat_why(std::string_view code, std::string_view name, std::string_view why) {
  return Said::make(code).with("seat", name).with("why", why);
}
Said with_why(std::string_view code, std::string_view why) {
  return Said::make(code).with("why", why);
}

// Sentence `kind` about seat `name`, with the text `t`; none for a kind not in the table.
std::optional<Sentence> headset_sentence(std::uint8_t kind, const std::string& name,
                                         const std::string& t) {
  switch (kind) {
    case 0:
      return Sentence{fmt::format("the Bluetooth headset is not connected to this computer, so it "
                                  "stays where it is while keyboard and mouse are on {}",
                                  name),
                      std::nullopt};
    case 1:
      return Sentence{fmt::format("the Bluetooth headset cannot follow the keyboard to {}: its "
                                  "korvane does not know how; install the same version there",
                                  name),
                      with_seat("sound_bt_older", name)};
    case 2:
      return Sentence{
          fmt::format("the Bluetooth headset was let go here for {}, which connects it now", name),
          std::nullopt};
    case 3:
      return Sentence{fmt::format("the Bluetooth headset is connected to {}", name), std::nullopt};
    case 4:
      return Sentence{fmt::format("{} could not take the Bluetooth headset ({}); it is connected "
                                  "here again",
                                  name, t),
                      with_seat_why("sound_bt_not_taken", name, t)};
    case 5:
      return Sentence{"the Bluetooth headset is connected to this computer again", std::nullopt};
    case 6:
      return Sentence{fmt::format("the Bluetooth headset could not be connected to this computer "
                                  "again ({}): connect it in the Bluetooth settings",
                                  t),
                      with_why("sound_bt_not_back", t)};
    case 7:
      return Sentence{fmt::format("whether the Bluetooth headset is connected here could not be "
                                  "told ({}), so it stays where it is",
                                  t),
                      with_why("sound_bt_check_failed", t)};
    case 8:
      return Sentence{
          fmt::format("the Bluetooth headset could not be let go here ({}), so it stays here", t),
          with_why("sound_bt_kept", t)};
    case 9:
      return Sentence{
          fmt::format("the Bluetooth headset is connected here, for {}'s keyboard", name),
          std::nullopt};
    case 10:
      return Sentence{fmt::format("the Bluetooth headset could not be connected here for {}'s "
                                  "keyboard ({}); it goes back there",
                                  name, t),
                      with_seat_why("sound_bt_take_failed", name, t)};
    case 11:
      return Sentence{
          fmt::format("{} asked this computer to take the Bluetooth headset, but {}", name, t),
          with_seat_why("sound_bt_refused", name, t)};
    case 12:
      return Sentence{fmt::format("the Bluetooth headset was let go here, back to {}", name),
                      std::nullopt};
    default:
      return std::nullopt;
  }
}

// The computer a phase's move goes to.
template <class Phase>
const kr_core::gate::Move* move_of(const kr_core::gate::GatePhase& phase) {
  const auto* p = std::get_if<Phase>(&phase);
  return p ? &p->move : nullptr;
}

}  // namespace

std::optional<HeadsetSeat> Engine::headset_holder() const {
  namespace ph = kr_core::gate::phase;
  const kr_core::gate::GatePhase& phase = gate_.phase;
  // The route stands, or waits for its seat: the seat holds the keyboard in any case.
  for (const auto* move : {move_of<ph::Forwarding>(phase), move_of<ph::Reconnecting>(phase)}) {
    if (move) return HeadsetSeat{move->seat, gate_.epoch};
  }
  // On the way there: only when the follow already moves the headset for that very move.
  for (const auto* move : {move_of<ph::AwaitingReady>(phase), move_of<ph::StartingCapture>(phase),
                           move_of<ph::WritingMonitor>(phase), move_of<ph::Settling>(phase),
                           move_of<ph::Activating>(phase)}) {
    if (!move) continue;
    HeadsetSeat target{move->seat, gate_.epoch};
    if (state_seat(headset_.state) == target) return target;
    return std::nullopt;
  }
  return std::nullopt;
}

HeadsetContext Engine::headset_context() const {
  HeadsetContext context;
  const guest::GuestRoute& route = guest_.route();
  if (route.state == guest::RouteState::Active || route.state == guest::RouteState::Held) {
    context.guest = HeadsetSeat{route.seat, route.epoch};
  }
  context.holder = headset_holder();
  if (context.holder) context.holder_takes = seat_has(context.holder->seat, "bt.headset.v1");
  context.now = now_ms();
  return context;
}

void Engine::carry_out_headset(HeadsetOutputs outputs) {
  for (HeadsetOutput& output : outputs) {
    if (const auto* ask = std::get_if<headset_out::Ask>(&output)) {
      // Without a headset address there is nothing to ask about.
      if (!headset_.address) continue;
      std::uint64_t number =
          parts_.bluetooth ? parts_.bluetooth->headset(ask->kind, *headset_.address) : 0;
      bt_pending_ = number;
      continue;
    }
    if (auto* send = std::get_if<headset_out::Send>(&output)) {
      auto sent = parts_.link->send(send->seat, std::move(send->message));
      if (!sent.ok()) {
        kr_rt::log::warn(kTarget,
                         fmt::format("the Bluetooth headset's word to {} could not be sent: {}",
                                     seat_name(send->seat), sent.error().message()));
      }
      continue;
    }
    const auto& say = std::get<headset_out::Say>(output);
    std::optional<Sentence> sentence = headset_sentence(say.kind, seat_name(say.seat), say.text);
    if (!sentence) {
      kr_rt::log::debug(kTarget, "a headset sentence of an unknown kind was dropped",
                        {{"kind", kr_rt::log::number(say.kind)}});
      continue;
    }
    if (!sentence->said) {
      kr_rt::log::info(kTarget, sentence->text);
      continue;
    }
    kr_rt::log::warn(kTarget, sentence->text);
    problems_.raise(std::move(sentence->text), std::move(sentence->said));
  }
}

void Engine::on_bluetooth_report(worker::BluetoothReport report) {
  switch (report.kind) {
    case 0: {
      // Only the answer to the follow's latest request counts.
      if (!bt_pending_ || *bt_pending_ != report.number) return;
      bt_pending_.reset();
      if (!parts_.headset_steps) return;
      HeadsetOutputs first = parts_.headset_steps->on_event(headset_, report.request_kind,
                                                            report.outcome, headset_context());
      carry_out_headset(std::move(first));
      HeadsetOutputs then = parts_.headset_steps->on_peer_message(headset_, headset_context());
      carry_out_headset(std::move(then));
      return;
    }
    case 1: {
      kr_api::BluetoothView view;
      const std::optional<kr_core::BtAddr>& headset = parts_.settings.bluetooth.headset;
      if (headset) view.headset = headset->to_text();
      if (parts_.headset_steps) view.headset_now = parts_.headset_steps->describe(headset_);
      view.receiver = parts_.settings.bluetooth.receiver;
      view.receiver_note = bt_receiver_note_;
      if (report.outcome.ok()) {
        for (const worker::BluetoothDevice& device : report.devices) {
          kr_api::BtDeviceView d;
          d.name = device.name;
          if (device.address) d.address = device.address->to_text();
          d.connected = device.connected;
          d.streams_here = device.streams_here;
          d.headset = headset && device.address && *headset == *device.address;
          view.devices.push_back(std::move(d));
        }
      } else {
        view.problem = report.outcome.error();
      }
      waiters_.settle(wait_for::Bluetooth{report.number}, kr_api::Response(std::move(view)));
      return;
    }
    case 2: {
      if (!report.outcome.ok()) {
        const std::string& why = report.outcome.error();
        std::string sentence = fmt::format("Bluetooth, receiver under [bluetooth]: {}", why);
        kr_rt::log::warn(kTarget, sentence);
        problems_.raise(std::move(sentence), with_why("sound_bt_receiver", why));
        bt_receiver_note_ = why;
        return;
      }
      if (report.outcome.value().empty()) return;
      kr_rt::log::info(kTarget, fmt::format("Bluetooth: {}", report.outcome.value()));
      bt_receiver_note_ = report.outcome.value();
      return;
    }
    case 3: {
      const bool ok = report.outcome.ok();
      const std::string& text = ok ? report.outcome.value() : report.outcome.error();
      kr_rt::log::write(kTarget, ok ? kr_rt::log::Level::info : kr_rt::log::Level::warn,
                        fmt::format("Bluetooth: {}", text));
      waiters_.settle(
          wait_for::Bluetooth{report.number},
          ok ? kr_api::Response(kr_api::Response::Done{text}) : kr_api::Response::failed(text));
      return;
    }
    default:
      kr_rt::log::debug(kTarget, "a Bluetooth report of an unknown kind was dropped",
                        {{"kind", kr_rt::log::number(report.kind)}});
  }
}

void Engine::on_headset_take(const SeatId& sender, const msg::HeadsetTake& take) {
  const HeadsetContext context = headset_context();
  const std::optional<kr_core::BtAddr>& own = parts_.settings.bluetooth.headset;
  std::optional<std::string> refusal;
  if (!own) {
    refusal = "it has no Bluetooth headset set (headset under [bluetooth] in korvaned.toml)";
  } else if (take.address != *own) {
    refusal = fmt::format(
        "its own Bluetooth headset is {}, not {}: set the same headset on both computers",
        own->to_text(), take.address.to_text());
  } else if (!context.guest || context.guest->seat != sender ||
             context.guest->epoch != take.epoch) {
    refusal = "that computer's keyboard is not on it";
  } else if (std::holds_alternative<hs::LettingGo>(headset_.state) ||
             std::holds_alternative<hs::SeatConnecting>(headset_.state) ||
             std::holds_alternative<hs::WaitingForSeat>(headset_.state)) {
    refusal = "its own keyboard has the headset's way under way";
  }
  HeadsetOutputs outputs;
  if (refusal) {
    outputs.push_back(headset_out::Say{11, sender, *refusal});
    outputs.push_back(
        headset_out::Send{sender, msg::HeadsetState{take.epoch, kReplyRefused, *refusal}});
  } else {
    // Taken: the follow's own step connects it.
    headset_.enter(hs::ConnectingForSeat{HeadsetSeat{sender, take.epoch}, std::nullopt},
                   context.now, add_ms(context.now, kHeadsetTakeMs));
  }
  carry_out_headset(std::move(outputs));
}

void Engine::on_headset_state(const SeatId& sender, const msg::HeadsetState& state) {
  const HeadsetContext context = headset_context();
  const HeadsetSeat named{sender, state.epoch};
  const std::uint64_t now = context.now;
  HeadsetOutputs outputs;
  if (auto* connecting = std::get_if<hs::SeatConnecting>(&headset_.state);
      connecting && connecting->for_seat == named) {
    if (state.reply == kReplyNotNeeded) {
      headset_.enter(hs::ConnectingBack{named, std::nullopt}, now, add_ms(now, kHeadsetIdleMs));
    } else if (state.reply == kReplyConnected) {
      outputs.push_back(headset_out::Say{3, sender, {}});
      connecting->connected = true;
    } else {
      outputs.push_back(headset_out::Say{
          4, sender, state.detail.empty() ? std::string("it did not say why") : state.detail});
      headset_.enter(hs::ConnectingBack{named, std::nullopt}, now, add_ms(now, kHeadsetIdleMs));
    }
  } else if (const auto* waiting = std::get_if<hs::WaitingForSeat>(&headset_.state);
             waiting && waiting->for_seat == named && state.reply != kReplyConnected) {
    if (parts_.headset_steps) {
      parts_.headset_steps->reset(headset_, context);
    } else {
      headset_.holder = context.holder;
      headset_.enter(hs::Idle{}, now, add_ms(now, kHeadsetIdleMs));
    }
  } else if (state.reply == kReplyConnected) {
    const auto* back = std::get_if<hs::ConnectingBack>(&headset_.state);
    const auto* here = std::get_if<hs::ConnectingForSeat>(&headset_.state);
    const bool failed_try = here && here->last_try;
    if ((back || failed_try) && headset_.holder == named && context.holder == named) {
      outputs.push_back(headset_out::Say{3, sender, {}});
      headset_.enter(hs::SeatConnecting{named, true}, now, add_ms(now, kHeadsetIdleMs));
    }
  }
  carry_out_headset(std::move(outputs));
}

void Engine::headset_step(std::uint64_t now) {
  if (!parts_.headset_steps) return;
  const std::optional<kr_core::BtAddr>& setting = parts_.settings.bluetooth.headset;
  const std::optional<kr_core::ListenChoice> listen = parts_.settings.audio.listen_choice();
  const bool follows =
      setting && listen && listen->kind() == kr_core::ListenChoice::Kind::Bluetooth;
  const std::optional<kr_core::BtAddr> address = follows ? setting : std::nullopt;
  if (follows != headset_.follows || address != headset_.address) {
    const bool settled =
        std::holds_alternative<hs::Idle>(headset_.state) && !bt_pending_ && !headset_.waiting;
    // A change waits until keyboard and mouse are home and nothing is under way.
    if (gate_home() && guest_.route().state == guest::RouteState::Vacant && settled) {
      kr_rt::log::info(kTarget, follows ? fmt::format("the Bluetooth headset {} follows the "
                                                      "keyboard: the desk listens through it",
                                                      address->to_text())
                                        : std::string("the Bluetooth headset does not follow the "
                                                      "keyboard: the desk listens otherwise"));
      headset_ = HeadsetFollow{};
      headset_.follows = follows;
      headset_.address = address;
      headset_.since = now;
    }
  }
  const HeadsetContext context = headset_context();
  if (context.holder) headset_holder_seen_ = context.holder;
  carry_out_headset(parts_.headset_steps->step(headset_, context));
}

void Engine::bluetooth_tick(std::uint64_t now) {
  if (!bt_tick_ms_ || now < *bt_tick_ms_) return;
  bt_tick_ms_ = add_ms(now, kBluetoothTickMs);
  if (parts_.bluetooth) (void)parts_.bluetooth->refresh();
}

std::optional<std::uint64_t> Engine::headset_deadline() const {
  std::optional<std::uint64_t> d = bt_tick_ms_;
  auto take = [&](std::uint64_t t) {
    if (!d || t < *d) d = t;
  };
  if (const auto* c = std::get_if<hs::SeatConnecting>(&headset_.state); c && !c->connected) {
    take(add_ms(headset_.since, kHeadsetSeatConnectMs));
  }
  if (std::holds_alternative<hs::WaitingForSeat>(headset_.state)) take(headset_.deadline);
  if ((std::holds_alternative<hs::ConnectingBack>(headset_.state) ||
       std::holds_alternative<hs::ConnectingForSeat>(headset_.state)) &&
      !headset_.waiting) {
    take(headset_.deadline);
  }
  return d;
}

}  // namespace korvaned::engine
