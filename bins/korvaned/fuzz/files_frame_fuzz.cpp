// The files frame reader fed arbitrary bytes as one control stream: length prefixes taken a
// byte at a time, the body limit, then every body layout. A frame that decodes must encode and
// decode back to itself.
#include "files/wire.hpp"
#include "kr_core/proto/wire.hpp"

#include <cstdint>
#include <cstdlib>

using namespace korvaned::files::wire;

namespace {

void round_trip(const FilesFrame& frame) {
  const std::vector<std::uint8_t> bytes = encode_record(frame);
  const auto len = kr_core::proto::read_varint(bytes);
  if (!len || len->length + len->value != bytes.size()) std::abort();
  auto again = decode_body(Bytes(bytes).subspan(len->length));
  if (!again || !(*again == frame)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes stream(data, size);
  for (;;) {
    std::size_t have = 0;
    PrefixRead prefix;
    while (prefix.kind == PrefixRead::Kind::More && have < stream.size()) {
      ++have;
      prefix = read_prefix(stream.first(have));
    }
    // The stream's end, inside a prefix or before one.
    if (prefix.kind == PrefixRead::Kind::More) return 0;
    if (prefix.kind == PrefixRead::Kind::Broken) {
      (void)broken_prefix().to_string();
      return 0;
    }
    if (auto too_long = check_length(prefix.length)) {
      (void)too_long->to_string();
      return 0;
    }
    stream = stream.subspan(have);
    if (prefix.length > stream.size()) return 0;
    auto frame = decode_body(stream.first(static_cast<std::size_t>(prefix.length)));
    stream = stream.subspan(static_cast<std::size_t>(prefix.length));
    if (!frame) {
      (void)frame.error().to_string();
      return 0;
    }
    round_trip(*frame);
  }
}
