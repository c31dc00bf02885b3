#include "net/pairing/pair_frame_codec.hpp"

#include "kr_core/msg/bytes_w.hpp"
#include "kr_core/msg/envelope.hpp"
#include "kr_core/msg/text.hpp"
#include "kr_core/overload.hpp"
#include "kr_core/proto/codec.hpp"

#include <algorithm>

namespace kr_link::net::pairing {
namespace {

using kr_core::Err;
using kr_core::msg::BytesW;
using kr_core::msg::Envelope;
using kr_core::msg::WireError;
namespace proto = kr_core::proto;

struct PairHelloW {
  std::string seat_name;
  std::string platform;
  static const proto::MessageDesc desc;
};
constexpr proto::FieldDesc kHelloFields[] = {
    proto::field<&PairHelloW::seat_name, proto::Type::String>(1, "seat_name"),
    proto::field<&PairHelloW::platform, proto::Type::String>(2, "platform"),
};
const proto::MessageDesc PairHelloW::desc{"PairHello", kHelloFields};

struct PairFailedW {
  std::uint64_t reason = 0;
  static const proto::MessageDesc desc;
};
constexpr proto::FieldDesc kFailedFields[] = {
    proto::field<&PairFailedW::reason, proto::Type::Uint64>(1, "reason"),
};
const proto::MessageDesc PairFailedW::desc{"PairFailed", kFailedFields};

template <class T>
kr_core::Result<T, WireError> decode_message(kr_core::msg::Bytes in) {
  auto r = proto::decode<T>(in);
  if (!r) return Err{WireError{WireError::Malformed{r.error().to_string()}}};
  return std::move(r).value();
}

using kr_core::Overload;

}  // namespace

std::vector<std::uint8_t> encode_pair_frame(const PairFrame& frame) {
  return std::visit(
      Overload{
          [](const Pake& p) {
            const std::span<const std::uint8_t> commit =
                p.commit ? std::span<const std::uint8_t>(*p.commit)
                         : std::span<const std::uint8_t>();
            return Envelope::encode_framed(Pake::kKind, BytesW::encode(p.msg, commit));
          },
          [](const Confirm& c) {
            const std::span<const std::uint8_t> nonce =
                c.nonce ? std::span<const std::uint8_t>(*c.nonce) : std::span<const std::uint8_t>();
            return Envelope::encode_framed(Confirm::kKind, BytesW::encode(c.mac, nonce));
          },
          [](const PairHello& h) {
            const PairHelloW w{std::string(kr_core::msg::cut_text(h.seat_name)),
                               std::string(kr_core::to_text(h.platform))};
            return Envelope::encode_framed(PairHello::kKind, proto::encode(w));
          },
          [](const PairFailed& f) {
            const PairFailedW w{static_cast<std::uint64_t>(f.reason)};
            return Envelope::encode_framed(PairFailed::kKind, proto::encode(w));
          },
      },
      frame);
}

kr_core::Result<std::optional<kr_core::msg::Frame>, WireError> read_pair_frame_len(
    kr_core::msg::Bytes buffer) {
  return kr_core::msg::read_frame_len(buffer, kPairFrameLimit, kPairFrame);
}

kr_core::Result<PairFrame, WireError> decode_pair_frame(kr_core::msg::Bytes body) {
  auto env = Envelope::decode(body);
  if (!env) return Err{std::move(env).error()};
  const kr_core::msg::Bytes inner = env->body;
  switch (env->kind) {
    case Pake::kKind: {
      auto w = BytesW::decode(inner);
      if (!w) return Err{std::move(w).error()};
      Pake p{std::move(w->bytes), std::nullopt};
      if (!w->extra.empty()) {
        if (w->extra.size() != 32) return Err{WireError{WireError::BadField{"pake.commit"}}};
        p.commit.emplace();
        std::copy(w->extra.begin(), w->extra.end(), p.commit->begin());
      }
      return PairFrame(std::move(p));
    }
    case Confirm::kKind: {
      auto w = BytesW::decode(inner);
      if (!w) return Err{std::move(w).error()};
      if (w->bytes.size() != 32) return Err{WireError{WireError::BadField{"confirm.mac"}}};
      auto nonce = kr_core::msg::to_array32(w->extra);
      if (!nonce) return Err{std::move(nonce).error()};
      Confirm c{{}, *nonce};
      std::copy(w->bytes.begin(), w->bytes.end(), c.mac.begin());
      return PairFrame(c);
    }
    case PairHello::kKind: {
      auto w = decode_message<PairHelloW>(inner);
      if (!w) return Err{std::move(w).error()};
      auto name = kr_core::msg::check_text(std::move(w->seat_name), "pair_hello.seat_name");
      if (!name) return Err{std::move(name).error()};
      auto platform = kr_core::msg::check_text(std::move(w->platform), "pair_hello.platform");
      if (!platform) return Err{std::move(platform).error()};
      return PairFrame(PairHello{std::move(*name), kr_core::parse_platform(*platform)});
    }
    case PairFailed::kKind: {
      auto w = decode_message<PairFailedW>(inner);
      if (!w) return Err{std::move(w).error()};
      return PairFrame(PairFailed{pair::pair_fail_reason(w->reason)});
    }
    default:
      return Err{WireError{WireError::UnknownControlKind{env->kind}}};
  }
}

}  // namespace kr_link::net::pairing
