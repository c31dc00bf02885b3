#include "engine/pairing/pairing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <shared_mutex>

#include "engine/log_target.hpp"
#include "engine/problems.hpp"
#include "engine/requests/done.hpp"
#include "engine/requests/seat_words.hpp"
#include "engine/waiters.hpp"
#include "kr_api/request_item.hpp"
#include "kr_api/status.hpp"
#include "kr_core/gate/word.hpp"
#include "kr_link/link.hpp"
#include "kr_link/pair/pair_code.hpp"
#include "kr_rt/log.hpp"
#include "kr_store/roster_writer.hpp"

namespace korvaned::engine::pairing {

namespace {

using kr_api::Response;
using kr_api::Said;
using kr_core::gate::add_ms;

std::uint64_t unix_seconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// The name a joined computer sent, as a seat name.
kr_core::id::SeatName name_of(const std::string& sent) {
  auto parsed = kr_core::id::SeatName::parse(sent);
  if (parsed.ok()) return std::move(parsed).value();
  return kr_core::id::SeatName::from_host(sent);
}

// The record a confirmed computer gets: every grant, no typed address.
kr_store::PeerRecord record_of(const PendingCheck& pending) {
  kr_store::PeerRecord r{pending.id,
                         name_of(pending.name),
                         pending.platform,
                         kr_store::Grants{},
                         std::nullopt,
                         std::nullopt,
                         0};
  r.last_addr = socket_addr_of(pending.addr);
  r.paired_at = unix_seconds();
  return r;
}

// Whether `typed`, trimmed, is the waiting computer's check code as shown.
bool matches(const std::optional<PendingCheck>& pending, const std::string& typed) {
  if (!pending) return false;
  auto first = typed.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return false;
  auto last = typed.find_last_not_of(" \t\r\n\f\v");
  return typed.substr(first, last - first + 1) == check_text(pending->check);
}

}  // namespace

Pairing::Pairing(Identity& who, Seats& seats, kr_link::Link& link, ProblemList& problems,
                 Waiters& waiters, RosterChanges& roster_changes)
    : who_(who),
      seats_(seats),
      link_(link),
      problems_(problems),
      waiters_(waiters),
      roster_changes_(roster_changes) {}

bool Pairing::answer(kr_api::RequestItem& item) {
  using R = kr_api::Request;
  auto answer = [&](Response response) {
    (void)item.reply.send(std::move(response));
    return true;
  };
  const auto& value = item.request.value;
  if (std::holds_alternative<R::PairOpen>(value)) return answer(open());
  if (const auto* j = std::get_if<R::PairJoin>(&value)) {
    join(*j, std::move(item.reply), item.deadline);
    return true;
  }
  if (std::holds_alternative<R::PairCancel>(value)) return answer(cancel());
  if (const auto* c = std::get_if<R::PairConfirm>(&value)) return answer(confirm(c->check));
  if (const auto* r = std::get_if<R::PairReject>(&value)) return answer(reject(r->check));
  return false;
}

void Pairing::fill_status(kr_api::Status& out) {
  const std::uint64_t now = who_.now();
  if (state_.window && state_.window->closes_at > now) {
    out.pairing = kr_api::PairingView{state_.window->code, (state_.window->closes_at - now) / 1000};
  }
  out.pair_check = check_view();
  out.last_pairing = state_.last;
}

Response Pairing::open() {
  auto opened = link_.open_pairing_window();
  if (!opened.ok()) {
    std::string why = opened.error().message();
    std::string sentence = fmt::format("no pairing window could be opened: {}", why);
    kr_rt::log::warn(kTarget, sentence);
    return Response::failed(sentence, Said::make("pair_cannot_open").with("why", why));
  }
  const kr_link::PairingWindow& window = opened.value();
  auto seconds = static_cast<std::uint64_t>(window.open_for.count());
  kr_rt::log::info(kTarget,
                   fmt::format("a pairing window is open for {} minutes", (seconds + 59) / 60));
  state_.failure.reset();
  state_.window = OpenWindow{window.code.fmt(), add_ms(who_.now(), seconds * 1000)};
  return Response::PairOpen{window.code.fmt(), seconds, window.seat_name};
}

void Pairing::join(const kr_api::Request::PairJoin& join, Reply reply,
                   std::chrono::steady_clock::time_point deadline) {
  auto code = read_pair_code(join.code);
  if (!code) {
    (void)reply.send(
        Response::failed("a pairing code is six digits, as the other computer shows it",
                         Said::make("pair_bad_code")));
    return;
  }
  if (join.to) {
    if (auto bad = requests::check_address(*join.to)) {
      (void)reply.send(
          Response::failed(*bad, Said::make("peer_bad_address").with("address", *join.to)));
      return;
    }
  }
  auto started = link_.join_pairing(kr_link::pair::PairCode{*code}, join.to);
  if (!started.ok()) {
    std::string why = started.error().message();
    std::string sentence = fmt::format("pairing could not start: {}", why);
    kr_rt::log::warn(kTarget, sentence);
    Said said = started.error().kind == kr_link::LinkError::Kind::PairingUnderWay
                    ? Said::make("pair_under_way")
                    : Said::make("pair_failed").with("why", why);
    (void)reply.send(Response::failed(sentence, std::move(said)));
    return;
  }
  kr_rt::log::info(kTarget, "joining another computer's pairing window");
  waiters_.park(wait_for::Pair{}, std::move(reply), who_.now(),
                deadline - std::chrono::steady_clock::now());
}

Response Pairing::cancel() {
  close_window("it was cancelled");
  link_.close_pairing_window();
  return Response::Done{"the pairing window is closed"};
}

void Pairing::close_window(const std::string& reason) {
  if (!state_.window) return;
  std::string code = std::move(state_.window->code);
  state_.window.reset();
  kr_rt::log::info(kTarget, fmt::format("the pairing window closed: {}", reason));
  state_.failure.reset();
  state_.last = kr_api::PairingEnd{std::move(code), kr_api::PairingOutcome::Closed{reason}};
}

Response Pairing::confirm(const std::string& check) {
  if (!matches(state_.pending, check)) {
    return Response::failed(
        fmt::format("no computer waits with the check code {}: it was confirmed, turned down or "
                    "forgotten already. Pair again if it is not listed",
                    check),
        Said::make("pair_check_gone"));
  }
  PendingCheck pending = std::move(*state_.pending);
  state_.pending.reset();
  std::string name;
  auto unsaved = roster_changes_.change_roster([&](kr_store::Roster& roster) {
    name = std::string(roster.insert(record_of(pending)).view());
  });
  kr_rt::log::info(kTarget,
                   fmt::format("{} ({}) is paired: its check code was confirmed here; it may type, "
                               "move the pointer, switch the monitor and share the clipboard here",
                               name, pending.id.fingerprint()));
  link_.keep_dialing(pending.id);
  if (unsaved) {
    // Paired in memory only: said as a failure, as it is gone once korvaned stops.
    const std::string why = unsaved->message();
    std::string sentence = fmt::format(
        "{0} is paired only until korvaned stops: the list of paired computers could not be "
        "saved ({1}), so {0} is not paired when korvaned starts next. Make room in korvane's data "
        "folder or make it writable, then pair again",
        name, why);
    return requests::roster_not_saved(std::move(sentence), why);
  }
  return Response::Done{
      fmt::format("{0} is paired: it may type, move the pointer, switch the monitor and share the "
                  "clipboard here. The two connect once its check code is confirmed on {0} too",
                  name)};
}

Response Pairing::reject(const std::string& check) {
  if (!matches(state_.pending, check)) {
    return Response::Done{"no computer waits with that check code: nothing was paired"};
  }
  PendingCheck pending = std::move(*state_.pending);
  state_.pending.reset();
  kr_rt::log::warn(kTarget,
                   fmt::format("the check code of {} ({}) was turned down here: it was not "
                               "paired, and has no grant",
                               requests::cut_name(pending.name), pending.id.fingerprint()));
  return Response::Done{
      fmt::format("{} was not paired: the check codes must match. Pair again, and if they differ "
                  "again, something on this network may be in the middle",
                  requests::cut_name(pending.name))};
}

std::optional<kr_api::PairCheck> Pairing::check_view() const {
  if (!state_.pending) return std::nullopt;
  const PendingCheck& p = *state_.pending;
  kr_store::Roster copy;
  {
    kr_store::SharedRoster& roster = seats_.roster();
    std::shared_lock lock(roster.lock);
    copy.peers = roster.roster.peers;
  }
  std::string name = std::string(copy.insert(record_of(p)).view());
  std::uint64_t now = who_.now();
  std::uint64_t left = p.deadline > now ? (p.deadline - now) / 1000 : 0;
  return kr_api::PairCheck{std::move(name), p.id.fingerprint(), p.platform, check_text(p.check),
                           left};
}

// --- what the link says of pairing ----------------------------------------------------------

bool Pairing::on_link_event(kr_link::LinkEvent& event) {
  std::uint64_t now = who_.now();
  if (auto* paired = std::get_if<kr_link::event::Paired>(&event)) {
    problems_.clear_code("pair_failed");
    if (state_.pending) {
      kr_rt::log::info(kTarget, fmt::format("{} was never confirmed before another computer "
                                            "paired, and was forgotten",
                                            requests::cut_name(state_.pending->name)));
    }
    state_.pending = PendingCheck{paired->peer, paired->name,  paired->platform,
                                  paired->addr, paired->check, add_ms(now, kCheckWaitMs)};
    auto view = check_view();
    if (!view) return true;
    kr_rt::log::info(kTarget,
                     fmt::format("{} ({}) proved the pairing code; it has no grant and cannot "
                                 "connect here until the same check code, {}, is confirmed on "
                                 "this screen",
                                 view->name, view->fingerprint, view->check));
    if (waiters_.has(wait_for::Pair{})) {
      waiters_.settle(wait_for::Pair{}, Response(*view));
      return true;
    }
    if (state_.window) {
      std::string code = std::move(state_.window->code);
      state_.window.reset();
      state_.failure.reset();
      state_.last =
          kr_api::PairingEnd{std::move(code), kr_api::PairingOutcome::Joined{std::move(*view)}};
    }
    return true;
  }
  if (auto* failed = std::get_if<kr_link::event::PairFailed>(&event)) {
    const kr_link::LinkNotice& n = failed->notice;
    std::string text = fmt::format("pairing failed: {}", n.text);
    kr_rt::log::warn(kTarget, text);
    Said said = Said::make(n.code);
    for (const auto& [word, value] : n.words) said = std::move(said).with(word, value);
    problems_.note(text, said, now);
    bool waits = waiters_.has(wait_for::Pair{});
    if (state_.window && !waits) state_.failure = PairFailure{n.text, now};
    if (waits) waiters_.settle(wait_for::Pair{}, Response::failed(n.text, std::move(said)));
    return true;
  }
  if (std::holds_alternative<kr_link::event::PairWindowClosed>(event)) {
    if (auto failure = std::move(state_.failure)) {
      state_.failure.reset();
      if (now - std::min(now, failure->at) <= kFailureNamesCloseMs) {
        close_window(failure->text);
        return true;
      }
    }
    close_window("it closed before a computer joined");
    return true;
  }
  return false;
}

void Pairing::step(std::uint64_t now) {
  if (state_.window && now >= state_.window->closes_at) {
    close_window("its code expired after 10 minutes");
  }
  if (state_.pending && now >= state_.pending->deadline) {
    std::string name = requests::cut_name(state_.pending->name);
    state_.pending.reset();
    std::string text = fmt::format(
        "nobody confirmed the check code of {} within {} minutes, so it was not paired: pair "
        "again, and confirm the code once both screens show the same",
        name, kCheckWaitMs / 60'000);
    kr_rt::log::info(kTarget, text);
    problems_.note(text, Said::make("pair_check_expired").with("seat", name), now);
  }
}

std::optional<std::uint64_t> Pairing::deadline() const {
  std::optional<std::uint64_t> at;
  if (state_.window) at = state_.window->closes_at;
  if (state_.pending && (!at || state_.pending->deadline < *at)) {
    at = state_.pending->deadline;
  }
  return at;
}

}  // namespace korvaned::engine::pairing
