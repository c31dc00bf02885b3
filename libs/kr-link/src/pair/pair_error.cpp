#include "kr_link/pair/pair_error.hpp"

#include "kr_core/overload.hpp"

namespace kr_link::pair {
namespace {

using kr_core::Overload;

}  // namespace

PairFailReason pair_fail_reason(std::uint64_t wire) {
  return wire <= 4 ? static_cast<PairFailReason>(wire) : PairFailReason::Other;
}

PairError PairError::from_reason(PairFailReason reason) {
  switch (reason) {
    case PairFailReason::WrongCode:
      return WrongCode{};
    case PairFailReason::NoWindow:
      return Expired{};
    case PairFailReason::Burned:
      return Burned{};
    case PairFailReason::Outdated:
      return Outdated{};
    case PairFailReason::Other:
      break;
  }
  return RefusedUnknown{};
}

std::string PairError::code() const {
  return std::visit(Overload{
                        [](const BadCode&) -> std::string { return "pair_bad_code"; },
                        [](const WrongCode&) -> std::string { return "pair_wrong_code"; },
                        [](const Expired&) -> std::string { return "pair_expired"; },
                        [](const Burned&) -> std::string { return "pair_burned"; },
                        [](const NotFound&) -> std::string { return "pair_not_found"; },
                        [](const NoWindow&) -> std::string { return "pair_no_window"; },
                        [](const Unreachable&) -> std::string { return "pair_unreachable"; },
                        [](const Mismatch&) -> std::string { return "pair_mismatch"; },
                        [](const Unresolved&) -> std::string { return "pair_unresolved"; },
                        [](const ManyWindows&) -> std::string { return "pair_many_windows"; },
                        [](const ThisComputer&) -> std::string { return "pair_this_computer"; },
                        [](const Notice& n) -> std::string { return n.notice.code; },
                        [](const DialFailed&) -> std::string { return "pair_dial_failed"; },
                        [](const BrokeOff&) -> std::string { return "pair_broke_off"; },
                        [](const TooSlow&) -> std::string { return "pair_too_slow"; },
                        [](const RefusedUnknown&) -> std::string { return "pair_refused_unknown"; },
                        [](const Outdated&) -> std::string { return "pair_outdated"; },
                        [](const NotBuilt&) -> std::string { return "pair_failed"; },
                    },
                    value);
}

std::string PairError::to_string() const {
  return std::visit(
      Overload{
          [](const BadCode&) -> std::string {
            return "a pairing code is six digits, as the other computer shows it";
          },
          [](const WrongCode&) -> std::string {
            return "that code did not match: check the digits on the other computer and try "
                   "again";
          },
          [](const Expired&) -> std::string {
            return "the pairing window on the other computer closed: run `korvane pair` there "
                   "again";
          },
          [](const Burned&) -> std::string {
            return "three wrong codes closed the pairing window: run `korvane pair` there again "
                   "for a new code";
          },
          [](const NotFound&) -> std::string {
            return "no computer with an open pairing window was found on this network: give its "
                   "address with `korvane pair --join --to <host:port>`";
          },
          [](const NoWindow& e) -> std::string {
            return fmt::format(
                "{} has no pairing window open: run `korvane pair` there first, then type the "
                "code it shows here",
                e.at);
          },
          [](const Unreachable& e) -> std::string {
            return fmt::format(
                "nothing answered at {}: check that korvaned runs there, that the address and "
                "port are the ones `korvane status` shows there, and that its firewall lets UDP "
                "through",
                e.at);
          },
          [](const Mismatch&) -> std::string {
            return "the other computer did not prove it knows the code, so nothing was paired: "
                   "try again, and if it happens again, something on this network may be in the "
                   "middle";
          },
          [](const Unresolved& e) -> std::string {
            return fmt::format(
                "{} could not be resolved to an address: check the name, or give the address "
                "`korvane status` shows on that computer",
                e.at);
          },
          [](const ManyWindows&) -> std::string {
            return "more than one computer here has a pairing window open: give the address of "
                   "the one showing your code, with `korvane pair --join --to <host:port>`";
          },
          [](const ThisComputer&) -> std::string {
            return "that address is this computer: type the code on the other one, or give its "
                   "address";
          },
          [](const Notice& n) -> std::string { return n.notice.text; },
          [](const DialFailed& e) -> std::string {
            return fmt::format("pairing with {} failed: {}", e.at, e.why);
          },
          [](const BrokeOff& e) -> std::string {
            return fmt::format(
                "{} broke off the pairing: try again, with a new code if that one was used", e.at);
          },
          [](const TooSlow& e) -> std::string {
            return fmt::format("{} took too long to answer: try again", e.at);
          },
          [](const RefusedUnknown&) -> std::string {
            return "the other computer refused for a reason this version does not know: install "
                   "the same korvane version on both";
          },
          [](const Outdated&) -> std::string {
            return "the other computer runs an older korvane, which shows no check code to "
                   "compare: update korvane there, then pair again";
          },
          [](const NotBuilt& e) -> std::string {
            return fmt::format("{} is not built yet in this version of korvane (work package {})",
                               e.what, e.work_package);
          },
      },
      value);
}

LinkNotice PairError::notice() const {
  if (const auto* n = as<Notice>()) return n->notice;
  LinkNotice out{to_string(), code(), {}};
  std::visit(Overload{
                 [&](const NoWindow& e) { out.words.emplace_back("at", e.at); },
                 [&](const Unreachable& e) { out.words.emplace_back("at", e.at); },
                 [&](const Unresolved& e) { out.words.emplace_back("at", e.at); },
                 [&](const DialFailed& e) {
                   out.words.emplace_back("at", e.at);
                   out.words.emplace_back("why", e.why);
                 },
                 [&](const BrokeOff& e) { out.words.emplace_back("at", e.at); },
                 [&](const TooSlow& e) { out.words.emplace_back("at", e.at); },
                 [&](const NotBuilt&) { out.words.emplace_back("why", out.text); },
                 [](const auto&) {},
             },
             value);
  return out;
}

}  // namespace kr_link::pair
