// The pointer input datagram reader fed arbitrary datagrams, as a paired computer's link carries
// them. A datagram that decodes must encode to its channel's exact length and decode back to the
// same value.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_seeds.hpp"
#include "kr_link/net/session/input_datagram.hpp"

using namespace kr_link;
using net::session::decode_datagram;

void write_seeds(kr_fuzz::Seeds& seeds) {
  PointerDatagram move;
  move.route_stamp = 7;
  move.count = 1;
  move.x = 120;
  move.y = -35;
  PointerDatagram wheel;
  wheel.accelerated = true;
  wheel.buttons = 2;
  wheel.transitions = 3;
  wheel.route_stamp = 0xFFFFFFFF;
  wheel.count = 900;
  wheel.wheel_v = -120;
  wheel.wheel_h = 240;
  OtherDatagram other;
  other.flag = true;
  other.yes_no = false;
  other.first = 4;
  other.second = 3;
  other.wide = 0x0102030405060708;
  other.word_a = 42;
  other.word_b = 0x80000000;
  OtherDatagram bare;
  bare.yes_no = true;
  bare.first = 1;
  seeds.put("pointer-move", encode_datagram(move));
  seeds.put("pointer-wheel", encode_datagram(wheel));
  seeds.put("other", encode_datagram(other));
  seeds.put("other-bare", encode_datagram(bare));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto d = decode_datagram(std::span<const std::uint8_t>(data, size));
  if (!d) {
    (void)d.error().to_string();
    return 0;
  }
  const std::vector<std::uint8_t> bytes = encode_datagram(*d);
  if (bytes.size() != size || bytes[0] != data[0]) std::abort();
  auto again = decode_datagram(bytes);
  if (!again || !(*again == *d)) std::abort();
  return 0;
}
