#pragma once

#include "kr_link/link_notice.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace kr_link::pair {

// What a PairFailed frame says: why the listening side refused.
enum class PairFailReason : std::uint8_t {
  Other = 0,      // another reason, or one this build does not know
  WrongCode = 1,  // the code was wrong; tries remain
  NoWindow = 2,   // no pairing window here (none open, expired, another opening, taken)
  Burned = 3,     // three wrong codes closed the window
  Outdated = 4,   // the joining side is too old
};

// A received reason; values above 4 read as Other.
PairFailReason pair_fail_reason(std::uint64_t wire);

// Why a pairing failed. Each kind carries its data and has one sentence, one notice code and
// its notice words.
struct PairError {
  struct BadCode {
    bool operator==(const BadCode&) const = default;
  };
  struct WrongCode {
    bool operator==(const WrongCode&) const = default;
  };
  struct Expired {
    bool operator==(const Expired&) const = default;
  };
  struct Burned {
    bool operator==(const Burned&) const = default;
  };
  struct NotFound {
    bool operator==(const NotFound&) const = default;
  };
  struct NoWindow {
    std::string at;
    bool operator==(const NoWindow&) const = default;
  };
  struct Unreachable {
    std::string at;
    bool operator==(const Unreachable&) const = default;
  };
  struct Mismatch {
    bool operator==(const Mismatch&) const = default;
  };
  struct Unresolved {
    std::string at;
    bool operator==(const Unresolved&) const = default;
  };
  struct ManyWindows {
    bool operator==(const ManyWindows&) const = default;
  };
  struct ThisComputer {
    bool operator==(const ThisComputer&) const = default;
  };
  // A complete notice, such as the dialer's VPN diagnosis, passed through.
  struct Notice {
    LinkNotice notice;
    bool operator==(const Notice&) const = default;
  };
  struct DialFailed {
    std::string at;
    std::string why;
    bool operator==(const DialFailed&) const = default;
  };
  struct BrokeOff {
    std::string at;
    bool operator==(const BrokeOff&) const = default;
  };
  struct TooSlow {
    std::string at;
    bool operator==(const TooSlow&) const = default;
  };
  struct RefusedUnknown {
    bool operator==(const RefusedUnknown&) const = default;
  };
  struct Outdated {
    bool operator==(const Outdated&) const = default;
  };
  struct NotBuilt {
    std::string_view what;
    std::string_view work_package;
    bool operator==(const NotBuilt&) const = default;
  };

  using Variant = std::variant<BadCode, WrongCode, Expired, Burned, NotFound, NoWindow, Unreachable,
                               Mismatch, Unresolved, ManyWindows, ThisComputer, Notice, DialFailed,
                               BrokeOff, TooSlow, RefusedUnknown, Outdated, NotBuilt>;
  Variant value;

  template <class V>
  PairError(V v) : value(std::move(v)) {}

  template <class V>
  const V* as() const {
    return std::get_if<V>(&value);
  }

  // The error a PairFailed reason stands for on the joining side.
  static PairError from_reason(PairFailReason reason);

  // The stable notice code, as "pair_wrong_code"; a passed-through notice keeps its own.
  std::string code() const;
  // The sentence people see.
  std::string to_string() const;
  // The notice form: sentence, code and words (each word an owned copy of the kind's text).
  LinkNotice notice() const;

  bool operator==(const PairError&) const = default;
};

}  // namespace kr_link::pair

template <>
struct fmt::formatter<kr_link::pair::PairError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kr_link::pair::PairError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
  }
};
