#include "kr_link/link_items.hpp"

#include <type_traits>

namespace kr_link {
namespace {

template <class T>
void put_le(std::vector<std::uint8_t>& out, std::size_t at, T value) {
  using U = std::make_unsigned_t<T>;
  auto v = static_cast<U>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<std::uint8_t> encode_datagram(const InputDatagram& d) {
  if (const auto* p = std::get_if<PointerDatagram>(&d)) {
    std::vector<std::uint8_t> out(kPointerDatagramSize, 0);
    out[0] = kPointerChannel;
    out[1] = p->accelerated ? 1 : 0;
    out[2] = p->buttons;
    out[3] = p->transitions;
    put_le(out, 4, p->route_stamp);
    put_le(out, 8, p->count);
    put_le(out, 12, p->x);
    put_le(out, 16, p->y);
    put_le(out, 20, p->wheel_v);
    put_le(out, 24, p->wheel_h);
    return out;
  }
  const auto& o = std::get<OtherDatagram>(d);
  std::vector<std::uint8_t> out(kOtherDatagramSize, 0);
  out[0] = kOtherChannel;
  std::uint8_t flags = o.flag ? 1 : 0;
  if (o.yes_no) flags |= static_cast<std::uint8_t>(2 | (*o.yes_no ? 4 : 0));
  out[1] = flags;
  out[2] = o.first;
  out[3] = o.second;
  put_le(out, 4, o.wide);
  put_le(out, 12, o.word_a);
  put_le(out, 16, o.word_b);
  return out;
}

}  // namespace kr_link
