// The pairing frame reader fed arbitrary bytes as one pairing stream, as anyone on the network
// can send before any key is known: length prefixes, the 1024-byte limit, then every frame kind.
// A frame that decodes must encode and decode back to itself.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_seeds.hpp"
#include "net/pairing/pair_frame_codec.hpp"

using namespace kr_link::net::pairing;

namespace {

std::array<std::uint8_t, 32> filled(std::uint8_t v) {
  std::array<std::uint8_t, 32> a{};
  a.fill(v);
  return a;
}

void round_trip(const PairFrame& frame) {
  const std::vector<std::uint8_t> bytes = encode_pair_frame(frame);
  auto len = read_pair_frame_len(bytes);
  if (!len || !*len || (*len)->total != bytes.size()) std::abort();
  auto again = decode_pair_frame((*len)->body);
  if (!again || !(*again == frame)) std::abort();
}

}  // namespace

void write_seeds(kr_fuzz::Seeds& seeds) {
  using kr_core::Platform;
  namespace pair = kr_link::pair;
  const struct {
    const char* name;
    PairFrame frame;
  } frames[] = {
      {"pake", Pake{std::vector<std::uint8_t>(33, 0x53), std::nullopt}},
      {"pake-commit", Pake{std::vector<std::uint8_t>(33, 7), filled(9)}},
      {"confirm", Confirm{filled(1), std::nullopt}},
      {"confirm-nonce", Confirm{filled(1), filled(2)}},
      {"hello", PairHello{"desk", Platform::Linux}},
      {"hello-windows", PairHello{"Büro am Fenster", Platform::Windows}},
      {"hello-long-name", PairHello{std::string(240, 'n'), Platform::Macos}},
      {"failed-wrong-code", PairFailed{pair::PairFailReason::WrongCode}},
      {"failed-burned", PairFailed{pair::PairFailReason::Burned}},
  };
  std::vector<std::uint8_t> exchange;
  for (const auto& f : frames) {
    const auto bytes = encode_pair_frame(f.frame);
    seeds.put(f.name, bytes);
    if (exchange.size() < 200) exchange.insert(exchange.end(), bytes.begin(), bytes.end());
  }
  // A listening side's whole stream: several frames one after another.
  seeds.put("exchange", exchange);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kr_core::msg::Bytes stream(data, size);
  for (;;) {
    auto len = read_pair_frame_len(stream);
    if (!len) {
      (void)len.error().to_string();
      return 0;
    }
    if (!*len) return 0;
    const auto& frame = **len;
    if (frame.total > stream.size() || frame.body.size() > kPairFrameLimit) std::abort();
    auto decoded = decode_pair_frame(frame.body);
    if (decoded) {
      round_trip(*decoded);
    } else {
      (void)decoded.error().to_string();
    }
    stream = stream.subspan(frame.total);
  }
}
