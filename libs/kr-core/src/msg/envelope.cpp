#include "kr_core/msg/envelope.hpp"

#include "kr_core/proto/codec.hpp"

namespace kr_core::msg {

namespace {
constexpr proto::FieldDesc kEnvelopeFields[] = {
    proto::field<&Envelope::kind, proto::Type::Uint32>(1, "kind"),
    proto::field<&Envelope::body, proto::Type::Bytes>(2, "body"),
};
}  // namespace

const proto::MessageDesc Envelope::desc{"Envelope", kEnvelopeFields};

Result<Envelope, WireError> Envelope::decode(proto::Bytes in) {
  auto r = proto::decode<Envelope>(in);
  if (!r) return Err{WireError{WireError::Malformed{r.error().to_string()}}};
  return std::move(r).value();
}

std::vector<std::uint8_t> Envelope::encode_framed(std::uint32_t kind, proto::Bytes body) {
  const Envelope env{kind, {body.begin(), body.end()}};
  const std::size_t len = proto::encoded_size(desc, &env);
  std::vector<std::uint8_t> out;
  out.reserve(proto::varint_size(len) + len);
  proto::put_varint(out, len);
  proto::encode_into(desc, &env, out);
  return out;
}

}  // namespace kr_core::msg
