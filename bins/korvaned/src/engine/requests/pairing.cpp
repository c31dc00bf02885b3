#include <fmt/format.h>

#include <chrono>

#include "engine/engine.hpp"
#include "engine/requests/arms.hpp"
#include "engine/requests/seat_words.hpp"
#include "kr_link/pair/pair_code.hpp"

namespace korvaned::engine::requests {

namespace {

using kr_api::Response;
using kr_api::Said;
using kr_core::gate::add_ms;

constexpr std::string_view kTarget = "korvaned::engine";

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

Response Arms::pair_open(Engine& e) {
  auto opened = e.parts_.link->open_pairing_window();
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
  e.pairing_.failure.reset();
  e.pairing_.window = OpenWindow{window.code.fmt(), add_ms(e.now_ms(), seconds * 1000)};
  return Response::PairOpen{window.code.fmt(), seconds, window.seat_name};
}

void Arms::pair_join(Engine& e, const kr_api::Request::PairJoin& join, Reply reply,
                     std::chrono::steady_clock::time_point deadline) {
  auto code = read_pair_code(join.code);
  if (!code) {
    (void)reply.send(
        Response::failed("a pairing code is six digits, as the other computer shows it",
                         Said::make("pair_bad_code")));
    return;
  }
  if (join.to) {
    if (auto bad = check_address(*join.to)) {
      (void)reply.send(
          Response::failed(*bad, Said::make("peer_bad_address").with("address", *join.to)));
      return;
    }
  }
  auto started = e.parts_.link->join_pairing(kr_link::pair::PairCode{*code}, join.to);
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
  e.waiters_.park(wait_for::Pair{}, std::move(reply), e.now_ms(),
                  deadline - std::chrono::steady_clock::now());
}

Response Arms::pair_cancel(Engine& e) {
  close_pairing_window(e, "it was cancelled");
  e.parts_.link->close_pairing_window();
  return Response::Done{"the pairing window is closed"};
}

void Arms::close_pairing_window(Engine& e, const std::string& reason) {
  if (!e.pairing_.window) return;
  std::string code = std::move(e.pairing_.window->code);
  e.pairing_.window.reset();
  kr_rt::log::info(kTarget, fmt::format("the pairing window closed: {}", reason));
  e.pairing_.failure.reset();
  e.pairing_.last = kr_api::PairingEnd{std::move(code), kr_api::PairingOutcome::Closed{reason}};
}

Response Arms::pair_confirm(Engine& e, const std::string& check) {
  if (!matches(e.pairing_.pending, check)) {
    return Response::failed(
        fmt::format("no computer waits with the check code {}: it was confirmed, turned down or "
                    "forgotten already. Pair again if it is not listed",
                    check),
        Said::make("pair_check_gone"));
  }
  PendingCheck pending = std::move(*e.pairing_.pending);
  e.pairing_.pending.reset();
  std::string name;
  change_roster(e, [&](kr_store::Roster& roster) {
    name = std::string(roster.insert(record_of(pending)).view());
  });
  kr_rt::log::info(kTarget,
                   fmt::format("{} ({}) is paired: its check code was confirmed here; it may type, "
                               "move the pointer, switch the monitor and share the clipboard here",
                               name, pending.id.fingerprint()));
  e.parts_.link->keep_dialing(pending.id);
  return Response::Done{
      fmt::format("{0} is paired: it may type, move the pointer, switch the monitor and share the "
                  "clipboard here. The two connect once its check code is confirmed on {0} too",
                  name)};
}

Response Arms::pair_reject(Engine& e, const std::string& check) {
  if (!matches(e.pairing_.pending, check)) {
    return Response::Done{"no computer waits with that check code: nothing was paired"};
  }
  PendingCheck pending = std::move(*e.pairing_.pending);
  e.pairing_.pending.reset();
  kr_rt::log::warn(kTarget,
                   fmt::format("the check code of {} ({}) was turned down here: it was not "
                               "paired, and has no grant",
                               cut_name(pending.name), pending.id.fingerprint()));
  return Response::Done{
      fmt::format("{} was not paired: the check codes must match. Pair again, and if they differ "
                  "again, something on this network may be in the middle",
                  cut_name(pending.name))};
}

std::optional<kr_api::PairCheck> Arms::pair_check_view(const Engine& e) {
  if (!e.pairing_.pending) return std::nullopt;
  const PendingCheck& p = *e.pairing_.pending;
  kr_store::Roster copy;
  {
    std::shared_lock lock(e.parts_.roster->lock);
    copy.peers = e.parts_.roster->roster.peers;
  }
  std::string name = std::string(copy.insert(record_of(p)).view());
  std::uint64_t now = e.now_ms();
  std::uint64_t left = p.deadline > now ? (p.deadline - now) / 1000 : 0;
  return kr_api::PairCheck{std::move(name), p.id.fingerprint(), p.platform, check_text(p.check),
                           left};
}

// --- what the link says of pairing ----------------------------------------------------------

bool Arms::on_link_event(Engine& e, kr_link::LinkEvent& event) {
  std::uint64_t now = e.now_ms();
  if (auto* paired = std::get_if<kr_link::event::Paired>(&event)) {
    e.problems_.clear_code("pair_failed");
    if (e.pairing_.pending) {
      kr_rt::log::info(kTarget, fmt::format("{} was never confirmed before another computer "
                                            "paired, and was forgotten",
                                            cut_name(e.pairing_.pending->name)));
    }
    e.pairing_.pending = PendingCheck{paired->peer, paired->name,  paired->platform,
                                      paired->addr, paired->check, add_ms(now, kCheckWaitMs)};
    auto view = pair_check_view(e);
    if (!view) return true;
    kr_rt::log::info(kTarget,
                     fmt::format("{} ({}) proved the pairing code; it has no grant and cannot "
                                 "connect here until the same check code, {}, is confirmed on "
                                 "this screen",
                                 view->name, view->fingerprint, view->check));
    if (e.waiters_.has(wait_for::Pair{})) {
      e.waiters_.settle(wait_for::Pair{}, Response(*view));
      return true;
    }
    if (e.pairing_.window) {
      std::string code = std::move(e.pairing_.window->code);
      e.pairing_.window.reset();
      e.pairing_.failure.reset();
      e.pairing_.last =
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
    e.problems_.note(text, said, now);
    bool waits = e.waiters_.has(wait_for::Pair{});
    if (e.pairing_.window && !waits) e.pairing_.failure = PairFailure{n.text, now};
    if (waits) e.waiters_.settle(wait_for::Pair{}, Response::failed(n.text, std::move(said)));
    return true;
  }
  if (std::holds_alternative<kr_link::event::PairWindowClosed>(event)) {
    if (auto failure = std::move(e.pairing_.failure)) {
      e.pairing_.failure.reset();
      if (now - std::min(now, failure->at) <= kFailureNamesCloseMs) {
        close_pairing_window(e, failure->text);
        return true;
      }
    }
    close_pairing_window(e, "it closed before a computer joined");
    return true;
  }
  return false;
}

void Arms::expire(Engine& e, std::uint64_t now) {
  if (e.pairing_.window && now >= e.pairing_.window->closes_at) {
    close_pairing_window(e, "its code expired after 10 minutes");
  }
  if (e.pairing_.pending && now >= e.pairing_.pending->deadline) {
    std::string name = cut_name(e.pairing_.pending->name);
    e.pairing_.pending.reset();
    std::string text = fmt::format(
        "nobody confirmed the check code of {} within {} minutes, so it was not paired: pair "
        "again, and confirm the code once both screens show the same",
        name, kCheckWaitMs / 60'000);
    kr_rt::log::info(kTarget, text);
    e.problems_.note(text, Said::make("pair_check_expired").with("seat", name), now);
  }
}

std::optional<std::uint64_t> Arms::deadline(const Engine& e) {
  std::optional<std::uint64_t> at;
  if (e.pairing_.window) at = e.pairing_.window->closes_at;
  if (e.pairing_.pending && (!at || e.pairing_.pending->deadline < *at)) {
    at = e.pairing_.pending->deadline;
  }
  return at;
}

}  // namespace korvaned::engine::requests
