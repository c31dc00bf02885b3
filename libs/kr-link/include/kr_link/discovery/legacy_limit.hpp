#pragma once

// How often the responder answers legacy unicast queries (from a port other than 5353, RFC
// 6762 section 6.7). Such an answer goes straight back to the source and is larger than the
// query, so without a limit a forged source turns the responder into an amplifier. Each source
// and all sources together draw from a token bucket.

#include <asio/ip/address.hpp>

#include <cstddef>
#include <cstdint>
#include <map>

namespace kr_link::discovery {

// Answers to one source: this many in a burst, then this many a second.
inline constexpr std::uint64_t kLegacyBurstPerSource = 10;
inline constexpr std::uint64_t kLegacyAnswersPerSecondPerSource = 5;
// Answers to all sources together.
inline constexpr std::uint64_t kLegacyBurstOverall = 100;
inline constexpr std::uint64_t kLegacyAnswersPerSecondOverall = 50;
// Sources followed at once; when all are busy, a new source gets no answer.
inline constexpr std::size_t kMaxLegacySources = 1024;

class LegacyLimit {
 public:
  // Whether a legacy answer to `source` may go out at `now_ms`; takes a token when it may.
  bool allow(std::uint64_t now_ms, const asio::ip::address& source);

  std::size_t sources() const { return per_source_.size(); }

 private:
  // Tokens in thousandths, so that refills of less than one answer are not lost.
  struct Bucket {
    std::uint64_t milli_tokens = 0;
    std::uint64_t last_ms = 0;
  };
  static void refill(Bucket& b, std::uint64_t now_ms, std::uint64_t burst, std::uint64_t rate);
  void forget_full(std::uint64_t now_ms);

  Bucket overall_{kLegacyBurstOverall * 1000, 0};
  std::map<asio::ip::address, Bucket> per_source_;
};

}  // namespace kr_link::discovery
