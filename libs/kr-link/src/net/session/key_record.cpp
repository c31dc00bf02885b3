#include "net/session/key_record.hpp"

#include "kr_core/keys.hpp"
#include "le_bytes.hpp"

namespace kr_link::net::session {

using detail::put_le;
using detail::read_le;

namespace {

// Keys, desktop controls and consumer keys are any usage but 0; buttons 1 to 16; no other page.
bool usage_allowed(std::uint16_t page, std::uint16_t usage) {
  using namespace kr_core::keys;
  switch (page) {
    case kPageDesktop:
    case kPageKeyboard:
    case kPageConsumer:
      return usage != 0;
    case kPageButton:
      return usage >= 1 && usage <= kMaxButtonUsage;
    default:
      return false;
  }
}

}  // namespace

void encode_key_record(const KeyRecord& r, std::vector<std::uint8_t>& out) {
  put_le(out, r.epoch);
  put_le(out, r.seq);
  put_le(out, r.page);
  put_le(out, r.usage);
  out.push_back(r.down ? 1 : 0);
  out.push_back(0);
  put_le(out, r.waited_ms);
  put_le(out, r.stamp);
  put_le(out, r.extra);
  put_le(out, std::uint32_t{0});
}

kr_core::Result<KeyRecord, kr_core::msg::WireError> decode_key_record(
    std::span<const std::uint8_t, kKeyRecordBytes> bytes) {
  KeyRecord r;
  r.epoch = read_le<std::uint32_t>(bytes, 0);
  r.seq = read_le<std::uint32_t>(bytes, 4);
  r.page = read_le<std::uint16_t>(bytes, 8);
  r.usage = read_le<std::uint16_t>(bytes, 10);
  r.down = (bytes[12] & 1) != 0;
  r.waited_ms = read_le<std::uint16_t>(bytes, 14);
  r.stamp = read_le<std::uint64_t>(bytes, 16);
  r.extra = read_le<std::uint32_t>(bytes, 24);
  if (!usage_allowed(r.page, r.usage)) {
    return kr_core::Err{
        kr_core::msg::WireError{kr_core::msg::WireError::BadField{"key_record.usage"}}};
  }
  return r;
}

}  // namespace kr_link::net::session
