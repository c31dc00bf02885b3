#include "kr_core/msg/bytes_w.hpp"

#include "kr_core/proto/codec.hpp"

#include <algorithm>

namespace kr_core::msg {

namespace {
constexpr proto::FieldDesc kBytesFields[] = {
    proto::field<&BytesW::bytes, proto::Type::Bytes>(1, "bytes"),
    proto::field<&BytesW::extra, proto::Type::Bytes>(2, "extra"),
};
}  // namespace

const proto::MessageDesc BytesW::desc{"BytesW", kBytesFields};

Result<BytesW, WireError> BytesW::decode(proto::Bytes in) {
  auto r = proto::decode<BytesW>(in);
  if (!r) return Err{WireError{WireError::Malformed{r.error().to_string()}}};
  return std::move(r).value();
}

std::vector<std::uint8_t> BytesW::encode(proto::Bytes bytes, proto::Bytes extra) {
  return proto::encode(BytesW{{bytes.begin(), bytes.end()}, {extra.begin(), extra.end()}});
}

Result<std::optional<std::array<std::uint8_t, 32>>, WireError> to_array32(proto::Bytes in) {
  using Out = std::optional<std::array<std::uint8_t, 32>>;
  if (in.empty()) return Out{};
  if (in.size() != 32) return Err{WireError{WireError::BadField{"confirm.nonce"}}};
  std::array<std::uint8_t, 32> a;
  std::copy(in.begin(), in.end(), a.begin());
  return Out{a};
}

}  // namespace kr_core::msg
