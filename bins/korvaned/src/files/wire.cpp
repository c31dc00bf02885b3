#include "files/wire.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "kr_core/msg/text.hpp"
#include "kr_core/proto/utf8.hpp"
#include "kr_core/proto/wire.hpp"

namespace korvaned::files::wire {

namespace {

using kr_core::Err;
using kr_core::msg::WireError;

constexpr std::uint8_t kOffer = 1;
constexpr std::uint8_t kAccept = 2;
constexpr std::uint8_t kRefuse = 3;
constexpr std::uint8_t kPause = 4;
constexpr std::uint8_t kDone = 5;
constexpr std::uint8_t kFailed = 6;

constexpr std::size_t kMaxWirePath = 65'535;

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

std::vector<std::uint8_t> body_of(const FilesFrame& frame) {
  namespace proto = kr_core::proto;
  std::vector<std::uint8_t> out;
  if (const auto* offer = frame.as<FilesFrame::Offer>()) {
    std::size_t paths = 0;
    for (const OfferItem& item : offer->items) paths += std::min(item.path.size(), kMaxWirePath);
    out.reserve(30 + kItemFixed * offer->items.size() + paths);
    out.push_back(kOffer);
    out.insert(out.end(), offer->id.bytes().begin(), offer->id.bytes().end());
    out.push_back(offer->flags);
    proto::put_fixed64(out, offer->total);
    proto::put_fixed32(out, static_cast<std::uint32_t>(offer->items.size()));
    for (const OfferItem& item : offer->items) {
      const std::string_view path = std::string_view(item.path).substr(0, kMaxWirePath);
      out.push_back(item.kind);
      proto::put_fixed64(out, item.size);
      proto::put_fixed64(out, static_cast<std::uint64_t>(item.mtime));
      put_u16(out, static_cast<std::uint16_t>(path.size()));
      put_text(out, path);
    }
  } else if (const auto* accept = frame.as<FilesFrame::Accept>()) {
    out.reserve(5 + 12 * accept->entries.size());
    out.push_back(kAccept);
    proto::put_fixed32(out, static_cast<std::uint32_t>(accept->entries.size()));
    for (const AcceptEntry& e : accept->entries) {
      proto::put_fixed32(out, e.index);
      proto::put_fixed64(out, e.bytes);
    }
  } else if (const auto* refuse = frame.as<FilesFrame::Refuse>()) {
    out.push_back(kRefuse);
    out.push_back(static_cast<std::uint8_t>(refuse->reason));
    put_text(out, kr_core::msg::cut_text(refuse->detail));
  } else if (const auto* pause = frame.as<FilesFrame::Pause>()) {
    out = {kPause, pause->value};
  } else if (frame.as<FilesFrame::Done>()) {
    out = {kDone};
  } else if (const auto* failed = frame.as<FilesFrame::Failed>()) {
    out.push_back(kFailed);
    put_text(out, kr_core::msg::cut_text(failed->detail));
  }
  return out;
}

// Takes fixed-width little-endian fields off the front of a body.
class Cursor {
 public:
  explicit Cursor(Bytes body) : rest_(body) {}

  std::size_t left() const { return rest_.size(); }
  Bytes rest() const { return rest_; }

  std::uint64_t take(std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t{rest_[i]} << (8 * i);
    rest_ = rest_.subspan(width);
    return v;
  }
  Bytes take_bytes(std::size_t n) {
    Bytes b = rest_.first(n);
    rest_ = rest_.subspan(n);
    return b;
  }

 private:
  Bytes rest_;
};

WireError short_of(std::string_view field, std::uint64_t have, std::uint64_t need) {
  return WireError{WireError::Short{field, have, need}};
}
WireError bad(std::string_view field) {
  return WireError{WireError::BadField{field}};
}

kr_core::Result<FilesFrame, WireError> decode_offer(Cursor& c) {
  FilesFrame::Offer offer;
  if (c.left() < kr_core::files::OfferId::kSize) return Err{short_of("offer.id", c.left(), 16)};
  kr_core::files::OfferId::Bytes id{};
  const Bytes raw = c.take_bytes(id.size());
  std::memcpy(id.data(), raw.data(), id.size());
  offer.id = kr_core::files::OfferId(id);
  if (c.left() < 1) return Err{short_of("offer.flags", 0, 1)};
  offer.flags = static_cast<std::uint8_t>(c.take(1));
  if (offer.flags > 1) return Err{bad("offer.flags")};
  if (c.left() < 8) return Err{short_of("offer.total", c.left(), 8)};
  offer.total = c.take(8);
  if (c.left() < 4) return Err{short_of("offer.count", c.left(), 4)};
  const auto count = static_cast<std::uint32_t>(c.take(4));
  // Each item takes at least 19 bytes: a count the body cannot hold allocates nothing.
  if (count > kMaxItems || std::uint64_t{count} * kItemFixed > c.left()) {
    return Err{bad("offer.count")};
  }
  offer.items.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    OfferItem item;
    if (c.left() < 1) return Err{short_of("offer.kind", 0, 1)};
    item.kind = static_cast<std::uint8_t>(c.take(1));
    if (item.kind > 1) return Err{bad("offer.kind")};
    if (c.left() < 8) return Err{short_of("offer.size", c.left(), 8)};
    item.size = c.take(8);
    if (c.left() < 8) return Err{short_of("offer.mtime", c.left(), 8)};
    item.mtime = static_cast<std::int64_t>(c.take(8));
    if (c.left() < 2) return Err{short_of("offer.path", c.left(), 2)};
    const auto len = static_cast<std::uint16_t>(c.take(2));
    if (len > kMaxPath) return Err{bad("offer.path")};
    if (c.left() < len) return Err{short_of("offer.path", c.left(), len)};
    const Bytes path = c.take_bytes(len);
    item.path.assign(reinterpret_cast<const char*>(path.data()), path.size());
    if (!kr_core::proto::is_utf8(item.path)) return Err{bad("offer.path")};
    offer.items.push_back(std::move(item));
  }
  if (c.left() > 0) return Err{bad("offer")};
  return FilesFrame(std::move(offer));
}

kr_core::Result<FilesFrame, WireError> decode_accept(Cursor& c, std::size_t body_size) {
  if (c.left() < 4) return Err{short_of("accept.count", c.left(), 4)};
  const auto count = static_cast<std::uint32_t>(c.take(4));
  if (count > kMaxItems || body_size != 5 + 12 * std::uint64_t{count}) {
    return Err{bad("accept.count")};
  }
  FilesFrame::Accept accept;
  accept.entries.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    AcceptEntry e;
    e.index = static_cast<std::uint32_t>(c.take(4));
    e.bytes = c.take(8);
    accept.entries.push_back(e);
  }
  return FilesFrame(std::move(accept));
}

RefuseReason reason_of(std::uint8_t wire) {
  if (wire >= 1 && wire <= 5) return static_cast<RefuseReason>(wire);
  return RefuseReason::Other;
}

}  // namespace

std::vector<std::uint8_t> encode_record(const FilesFrame& frame) {
  const std::vector<std::uint8_t> body = body_of(frame);
  std::vector<std::uint8_t> out;
  out.reserve(kr_core::proto::varint_size(body.size()) + body.size());
  kr_core::proto::put_varint(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

PrefixRead read_prefix(Bytes collected) {
  if (const auto v = kr_core::proto::read_varint(collected)) {
    return {PrefixRead::Kind::Length, v->value};
  }
  // Nine bytes carry only 63 bits, so fewer than ten can only be a prefix still arriving.
  if (collected.size() < kMaxPrefix) return {PrefixRead::Kind::More, 0};
  return {PrefixRead::Kind::Broken, 0};
}

WireError broken_prefix() {
  return WireError{WireError::Malformed{"failed to decode Protobuf message: invalid varint"}};
}

std::optional<WireError> check_length(std::uint64_t length) {
  if (length <= kBodyLimit) return std::nullopt;
  return WireError{WireError::TooLong{"files frame", length, kBodyLimit}};
}

kr_core::Result<FilesFrame, WireError> decode_body(Bytes body) {
  if (body.empty()) return Err{short_of("files frame", 0, 1)};
  Cursor c(body);
  const auto kind = static_cast<std::uint8_t>(c.take(1));
  switch (kind) {
    case kOffer:
      return decode_offer(c);
    case kAccept:
      return decode_accept(c, body.size());
    case kRefuse: {
      if (c.left() < 1) return Err{short_of("refuse.reason", 0, 1)};
      const RefuseReason reason = reason_of(static_cast<std::uint8_t>(c.take(1)));
      kr_core::proto::Bytes rest = c.rest();
      auto detail = kr_core::msg::read_detail(rest, "refuse.detail");
      if (!detail) return Err{std::move(detail).error()};
      return FilesFrame(FilesFrame::Refuse{reason, std::move(detail).value()});
    }
    case kPause: {
      if (c.left() < 1) return Err{short_of("pause", 0, 1)};
      const auto value = static_cast<std::uint8_t>(c.take(1));
      if (value > 1 || c.left() > 0) return Err{bad("pause")};
      return FilesFrame(FilesFrame::Pause{value});
    }
    case kDone:
      if (c.left() > 0) return Err{bad("done")};
      return FilesFrame(FilesFrame::Done{});
    case kFailed: {
      kr_core::proto::Bytes rest = c.rest();
      auto detail = kr_core::msg::read_detail(rest, "failed.detail");
      if (!detail) return Err{std::move(detail).error()};
      return FilesFrame(FilesFrame::Failed{std::move(detail).value()});
    }
    default:
      return Err{WireError{WireError::UnknownControlKind{kind}}};
  }
}

}  // namespace korvaned::files::wire
