// The headset that follows the keyboard: what it tells the follow, how it carries out what the
// follow asks, the Bluetooth thread's reports, the headset messages of other computers and the
// Bluetooth requests.

#include "engine/headset/headset.hpp"

#include <fmt/format.h>

#include "engine/guest/guest_route.hpp"
#include "engine/problems.hpp"
#include "engine/requests/done.hpp"
#include "engine/seat_entry.hpp"
#include "engine/waiters.hpp"
#include "kr_api/answer_records.hpp"
#include "kr_api/request_item.hpp"
#include "kr_core/gate/gate.hpp"
#include "kr_core/gate/word.hpp"
#include "kr_link/link.hpp"
#include "kr_rt/log.hpp"
#include "kr_store/settings/changes.hpp"
#include "kr_store/settings/settings.hpp"

namespace korvaned::engine::headset {

namespace {

namespace msg = kr_core::msg;
namespace hs = headset_state;
using kr_api::Said;
using kr_core::gate::add_ms;
using kr_core::id::SeatId;

constexpr std::string_view kTarget = "korvaned::engine::headset";
// The Bluetooth requests log under this target.
constexpr std::string_view kRequestTarget = "korvaned::bluetooth";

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

kr_api::Response bluetooth_not_handed(const std::string& why) {
  return kr_api::Response::failed(
      fmt::format("the Bluetooth thread could not start ({}): the headset will not follow the "
                  "keyboard. Restart korvaned, and report this with the log",
                  why));
}

}  // namespace

Headset::Headset(Identity& who, Seats& seats, const GateView& gate_view, SettingsStore& settings,
                 LinkSender& link, ProblemList& problems, Waiters& waiters,
                 const guest::GuestRoute& guest_route, std::shared_ptr<HeadsetFollowSteps> steps,
                 std::shared_ptr<BluetoothChannel> bluetooth)
    : who_(who),
      seats_(seats),
      gate_view_(gate_view),
      settings_(settings),
      link_(link),
      problems_(problems),
      waiters_(waiters),
      guest_route_(guest_route),
      steps_(std::move(steps)),
      bluetooth_(std::move(bluetooth)),
      // The Bluetooth thread is asked to look again from the start.
      tick_ms_(who.now()) {}

bool Headset::on_peer_message(const SeatId& sender, const msg::ControlMessage& message) {
  if (const auto* m = message.as<msg::HeadsetTake>()) {
    on_take(sender, *m);
    return true;
  }
  if (const auto* m = message.as<msg::HeadsetState>()) {
    on_state(sender, *m);
    return true;
  }
  return false;
}

bool Headset::on_worker_event(WorkerEvent& event) {
  auto* report = std::get_if<worker::BluetoothReport>(&event);
  if (!report) return false;
  on_report(std::move(*report));
  return true;
}

void Headset::step(std::uint64_t now) {
  // The headset follows the keyboard; the Bluetooth tick.
  follow_step(now);
  tick(now);
}

bool Headset::answer(kr_api::RequestItem& item) {
  using R = kr_api::Request;
  const auto& value = item.request.value;
  if (const auto* receiver = std::get_if<R::BluetoothReceiver>(&value)) {
    set_receiver(receiver->on, item);
    return true;
  }
  const bool list = std::holds_alternative<R::Bluetooth>(value);
  const auto* connect = std::get_if<R::BluetoothConnect>(&value);
  const auto* let_go = std::get_if<R::BluetoothDisconnect>(&value);
  if (!list && !connect && !let_go) return false;

  const bool receiver = settings_.settings().bluetooth.receiver;
  BluetoothChannel::Handed handed = kr_core::Err{std::string("none was started")};
  if (bluetooth_) {
    if (list) {
      handed = bluetooth_->devices();
    } else if (connect) {
      handed = bluetooth_->device(connect->device, true, receiver);
    } else {
      handed = bluetooth_->device(let_go->device, false, receiver);
    }
  }
  // A request no thread takes would only wait out its reply time: it fails now instead.
  if (!handed.ok()) {
    kr_api::Response failed = bluetooth_not_handed(handed.error());
    kr_rt::log::warn(kRequestTarget, std::get<kr_api::Response::Failed>(failed.value).message);
    (void)item.reply.send(std::move(failed));
    return true;
  }
  const auto left = item.deadline - std::chrono::steady_clock::now();
  waiters_.park(wait_for::Bluetooth{handed.value()}, std::move(item.reply), who_.now(), left);
  return true;
}

void Headset::set_receiver(bool on, kr_api::RequestItem& item) {
  auto reply = std::make_shared<Waiters::Reply>(std::move(item.reply));
  const auto deadline = item.deadline;
  auto then = [this, on, reply, deadline](std::optional<words::NotSaved> failed) {
    if (failed) {
      (void)reply->send(requests::not_saved(std::move(*failed)));
      return;
    }
    // Read from here as a device connects or is let go of, and in the Bluetooth status.
    settings_.settings_to_change().bluetooth.receiver = on;
    BluetoothChannel::Handed handed =
        bluetooth_ ? bluetooth_->receiver(on) : kr_core::Err{std::string("none was started")};
    if (!handed.ok()) {
      // Nothing can be let go or allowed without the thread: the answer says so at once.
      std::string sentence = fmt::format(
          "the phone receiver is {} in korvaned.toml, but the Bluetooth thread could not start "
          "({}): restart korvaned, and report this with the log",
          on ? "on" : "off", handed.error());
      kr_rt::log::warn(kRequestTarget, sentence);
      (void)reply->send(kr_api::Response::failed(std::move(sentence)));
      return;
    }
    // Told now; while it is on, the thread looks again a minute later.
    tick_ms_ = add_ms(who_.now(), kBluetoothTickMs);
    receiver_asks_[handed.value()] = on;
    waiters_.park(wait_for::Bluetooth{handed.value()}, std::move(*reply), who_.now(),
                  deadline - std::chrono::steady_clock::now());
  };
  settings_.save_settings([on, then = std::move(then)]() -> std::optional<SettingsSave> {
    return SettingsSave{
        "the phone receiver",
        [on](const auto& path) { return kr_store::settings::set_bluetooth_receiver(path, on); },
        then};
  });
}

void Headset::receiver_answered(std::uint64_t number,
                                const kr_core::Result<std::string, std::string>& outcome) {
  auto asked = receiver_asks_.find(number);
  if (asked == receiver_asks_.end()) return;
  const bool on = asked->second;
  receiver_asks_.erase(asked);
  if (outcome.ok()) {
    waiters_.settle(wait_for::Bluetooth{number},
                    requests::done(on ? "paired phones may play their sound here now: "
                                        "connect one from its Bluetooth menu"
                                      : "phones no longer play their sound here"));
    return;
  }
  waiters_.settle(
      wait_for::Bluetooth{number},
      kr_api::Response::failed(fmt::format("the phone receiver is {} in korvaned.toml, but {}",
                                           on ? "on" : "off", outcome.error()),
                               with_why("sound_bt_receiver", outcome.error())));
}

std::optional<HeadsetSeat> Headset::holder() const {
  namespace ph = kr_core::gate::phase;
  const kr_core::gate::Gate& gate = gate_view_.gate();
  const kr_core::gate::GatePhase& phase = gate.phase;
  // The route stands, or waits for its seat: the seat holds the keyboard in any case.
  for (const auto* move : {move_of<ph::Forwarding>(phase), move_of<ph::Reconnecting>(phase)}) {
    if (move) return HeadsetSeat{move->seat, gate.epoch};
  }
  // On the way there: only when the follow already moves the headset for that very move.
  for (const auto* move : {move_of<ph::AwaitingReady>(phase), move_of<ph::StartingCapture>(phase),
                           move_of<ph::WritingMonitor>(phase), move_of<ph::Settling>(phase),
                           move_of<ph::Activating>(phase)}) {
    if (!move) continue;
    HeadsetSeat target{move->seat, gate.epoch};
    if (state_seat(follow_.state) == target) return target;
    return std::nullopt;
  }
  return std::nullopt;
}

HeadsetContext Headset::context() const {
  HeadsetContext context;
  const guest::GuestRoute& route = guest_route_;
  if (route.state == guest::RouteState::Active || route.state == guest::RouteState::Held) {
    context.guest = HeadsetSeat{route.seat, route.epoch};
  }
  context.holder = holder();
  if (context.holder) {
    const SeatEntry* entry = seats_.connected_entry(context.holder->seat);
    context.holder_takes = entry && entry->has("bt.headset.v1");
  }
  context.now = who_.now();
  return context;
}

void Headset::carry_out(HeadsetOutputs outputs) {
  for (HeadsetOutput& output : outputs) {
    if (const auto* ask = std::get_if<headset_out::Ask>(&output)) {
      // Without a headset address there is nothing to ask about.
      if (!follow_.address) continue;
      BluetoothChannel::Handed handed = bluetooth_
                                            ? bluetooth_->headset(ask->kind, *follow_.address)
                                            : kr_core::Err{std::string("none was started")};
      if (handed.ok()) {
        pending_ = handed.value();
      } else {
        // No answer would ever come: the request fails now, and the follow takes its failure
        // path instead of waiting for good.
        pending_.reset();
        answered(ask->kind, kr_core::Err{handed.error()});
      }
      continue;
    }
    if (auto* send = std::get_if<headset_out::Send>(&output)) {
      auto sent = link_.send(send->seat, std::move(send->message));
      if (!sent.ok()) {
        kr_rt::log::warn(kTarget,
                         fmt::format("the Bluetooth headset's word to {} could not be sent: {}",
                                     who_.seat_name(send->seat), sent.error().message()));
      }
      continue;
    }
    const auto& say = std::get<headset_out::Say>(output);
    std::optional<Sentence> sentence =
        headset_sentence(say.kind, who_.seat_name(say.seat), say.text);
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

void Headset::answered(std::uint8_t kind,
                       const kr_core::Result<std::string, std::string>& outcome) {
  if (!steps_) return;
  carry_out(steps_->on_event(follow_, kind, outcome, context()));
  carry_out(steps_->on_peer_message(follow_, context()));
}

void Headset::on_report(worker::BluetoothReport report) {
  switch (report.kind) {
    case worker::BluetoothReportKind::Answered: {
      // Only the answer to the follow's latest request counts.
      if (!pending_ || *pending_ != report.number) return;
      pending_.reset();
      answered(report.request_kind, report.outcome);
      return;
    }
    case worker::BluetoothReportKind::Devices: {
      kr_api::BluetoothView view;
      const std::optional<kr_core::BtAddr>& headset = settings_.settings().bluetooth.headset;
      if (headset) view.headset = headset->to_text();
      view.headset_now = headset_now();
      view.receiver = settings_.settings().bluetooth.receiver;
      view.receiver_note = receiver_note_;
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
    case worker::BluetoothReportKind::Receiver: {
      receiver_answered(report.number, report.outcome);
      if (!report.outcome.ok()) {
        const std::string& why = report.outcome.error();
        std::string sentence = fmt::format("Bluetooth, receiver under [bluetooth]: {}", why);
        kr_rt::log::warn(kTarget, sentence);
        problems_.raise(std::move(sentence), with_why("sound_bt_receiver", why));
        receiver_note_ = why;
        return;
      }
      if (report.outcome.value().empty()) return;
      kr_rt::log::info(kTarget, fmt::format("Bluetooth: {}", report.outcome.value()));
      receiver_note_ = report.outcome.value();
      return;
    }
    case worker::BluetoothReportKind::Action: {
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
                        {{"kind", kr_rt::log::number(static_cast<std::uint8_t>(report.kind))}});
  }
}

void Headset::on_take(const SeatId& sender, const msg::HeadsetTake& take) {
  const HeadsetContext context = Headset::context();
  // The follow's own copy of the headset: none while it does not follow (the setting is absent,
  // the desk listens otherwise, or the follow has not taken the change up yet). A take accepted
  // then would wait for a connect that the follow never asks for.
  const std::optional<kr_core::BtAddr>& own = follow_.address;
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
  } else if (std::holds_alternative<hs::LettingGo>(follow_.state) ||
             std::holds_alternative<hs::SeatConnecting>(follow_.state) ||
             std::holds_alternative<hs::WaitingForSeat>(follow_.state)) {
    refusal = "its own keyboard has the headset's way under way";
  }
  HeadsetOutputs outputs;
  if (refusal) {
    outputs.push_back(headset_out::Say{11, sender, *refusal});
    outputs.push_back(headset_out::Send{
        sender, msg::HeadsetState{take.epoch, headset_reply::kNotTaken, *refusal}});
  } else {
    // Taken: the follow's own step connects it.
    follow_.enter(hs::ConnectingForSeat{HeadsetSeat{sender, take.epoch}, std::nullopt}, context.now,
                  add_ms(context.now, kHeadsetTakeMs));
  }
  carry_out(std::move(outputs));
}

void Headset::on_state(const SeatId& sender, const msg::HeadsetState& state) {
  const HeadsetContext context = Headset::context();
  const HeadsetSeat named{sender, state.epoch};
  const std::uint64_t now = context.now;
  HeadsetOutputs outputs;
  if (auto* connecting = std::get_if<hs::SeatConnecting>(&follow_.state);
      connecting && connecting->for_seat == named) {
    if (state.reply == headset_reply::kLetGo) {
      follow_.enter(hs::ConnectingBack{named, std::nullopt}, now, add_ms(now, kHeadsetIdleMs));
    } else if (state.reply == headset_reply::kConnected) {
      outputs.push_back(headset_out::Say{3, sender, {}});
      connecting->connected = true;
    } else {
      outputs.push_back(headset_out::Say{
          4, sender, state.detail.empty() ? std::string("it did not say why") : state.detail});
      follow_.enter(hs::ConnectingBack{named, std::nullopt}, now, add_ms(now, kHeadsetIdleMs));
    }
  } else if (const auto* waiting = std::get_if<hs::WaitingForSeat>(&follow_.state);
             waiting && waiting->for_seat == named && state.reply != headset_reply::kConnected) {
    if (steps_) {
      outputs = steps_->reset(follow_, context);
    } else {
      follow_.holder = context.holder;
      follow_.enter(hs::Idle{}, now, add_ms(now, kHeadsetIdleMs));
    }
  } else if (state.reply == headset_reply::kConnected) {
    const auto* back = std::get_if<hs::ConnectingBack>(&follow_.state);
    const auto* here = std::get_if<hs::ConnectingForSeat>(&follow_.state);
    const bool failed_try = here && here->last_try;
    if ((back || failed_try) && follow_.holder == named && context.holder == named) {
      outputs.push_back(headset_out::Say{3, sender, {}});
      follow_.enter(hs::SeatConnecting{named, true}, now, add_ms(now, kHeadsetIdleMs));
    }
  }
  carry_out(std::move(outputs));
}

void Headset::follow_step(std::uint64_t now) {
  if (!steps_) return;
  const std::optional<kr_core::BtAddr>& setting = settings_.settings().bluetooth.headset;
  const std::optional<kr_core::ListenChoice> listen = settings_.settings().audio.listen_choice();
  const bool follows =
      setting && listen && listen->kind() == kr_core::ListenChoice::Kind::Bluetooth;
  const std::optional<kr_core::BtAddr> address = follows ? setting : std::nullopt;
  if (follows != follow_.follows || address != follow_.address) {
    const bool settled =
        std::holds_alternative<hs::Idle>(follow_.state) && !pending_ && !follow_.waiting;
    // A change waits until keyboard and mouse are home and nothing is under way.
    if (std::holds_alternative<kr_core::gate::phase::Idle>(gate_view_.gate().phase) &&
        guest_route_.state == guest::RouteState::Vacant && settled) {
      kr_rt::log::info(kTarget, follows ? fmt::format("the Bluetooth headset {} follows the "
                                                      "keyboard: the desk listens through it",
                                                      address->to_text())
                                        : std::string("the Bluetooth headset does not follow the "
                                                      "keyboard: the desk listens otherwise"));
      follow_ = HeadsetFollow{};
      follow_.follows = follows;
      follow_.address = address;
      follow_.since = now;
    }
  }
  const HeadsetContext context = Headset::context();
  if (context.holder) holder_seen_ = context.holder;
  const bool was_pending = follow_.pending.has_value();
  HeadsetOutputs outputs = steps_->step(follow_, context);
  // The steps gave up on an answer that did not come: a late one no longer counts.
  if (was_pending && !follow_.pending) pending_.reset();
  carry_out(std::move(outputs));
}

std::optional<std::string> Headset::headset_now() const {
  if (!steps_) return std::nullopt;
  return steps_->describe(follow_, [this](const SeatId& seat) { return who_.seat_name(seat); });
}

void Headset::fill_status(kr_api::Status& out) {
  out.bluetooth = headset_now();
}

void Headset::tick(std::uint64_t now) {
  if (!tick_ms_ || now < *tick_ms_) return;
  tick_ms_ = add_ms(now, kBluetoothTickMs);
  // A change is told by its request; the thread looks again only while the receiver is on.
  if (bluetooth_ && settings_.settings().bluetooth.receiver) (void)bluetooth_->refresh(true);
}

std::optional<std::uint64_t> Headset::deadline() const {
  std::optional<std::uint64_t> d = tick_ms_;
  auto take = [&](std::uint64_t t) {
    if (!d || t < *d) d = t;
  };
  // The follow's record holds the next instant it acts; 0 when it waits for nothing.
  if (steps_ && follow_.deadline != 0) take(follow_.deadline);
  return d;
}

}  // namespace korvaned::engine::headset
