#pragma once
// The frames of a files connection's control stream: their encoder, and the reader's pieces that
// need no stream (the length prefix and the body), so a fuzzer can drive them alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "kr_core/files.hpp"
#include "kr_core/msg/wire_error.hpp"
#include "kr_core/result.hpp"

namespace korvaned::files::wire {

using Bytes = std::span<const std::uint8_t>;

// The largest body a frame may have: an offer of 4 MiB of items and its fixed part.
inline constexpr std::uint64_t kBodyLimit = 4'194'368;
// The most items an offer, and entries an accept, may hold.
inline constexpr std::uint32_t kMaxItems = 100'000;
// The longest path an offer item may carry.
inline constexpr std::uint16_t kMaxPath = 1'024;
// The bytes an item takes besides its path.
inline constexpr std::size_t kItemFixed = 19;
// The most length-prefix bytes there are before a prefix counts as broken.
inline constexpr std::size_t kMaxPrefix = 10;

// Why a receiver does not take an offer; the wire value is the position plus one.
enum class RefuseReason : std::uint8_t {
  FilesOff = 1,
  NoRoom = 2,
  NotTaken = 3,
  Declined = 4,
  Other = 5
};

struct OfferItem {
  std::uint8_t kind = 0;  // 0 a file, 1 a folder
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::string path;
  bool operator==(const OfferItem&) const = default;
};

struct AcceptEntry {
  std::uint32_t index = 0;
  std::uint64_t bytes = 0;  // of that file the receiver already holds
  bool operator==(const AcceptEntry&) const = default;
};

struct FilesFrame {
  struct Offer {
    kr_core::files::OfferId id;
    std::uint8_t flags = 0;  // 1: the files go on the receiver's clipboard
    std::uint64_t total = 0;
    std::vector<OfferItem> items;
    bool operator==(const Offer&) const = default;
  };
  struct Accept {
    std::vector<AcceptEntry> entries;
    bool operator==(const Accept&) const = default;
  };
  struct Refuse {
    RefuseReason reason = RefuseReason::Other;
    std::string detail;
    bool operator==(const Refuse&) const = default;
  };
  struct Pause {
    std::uint8_t value = 0;  // 1: the writer has paused the transfer, 0: it goes on
    bool operator==(const Pause&) const = default;
  };
  struct Done {
    bool operator==(const Done&) const = default;
  };
  struct Failed {
    std::string detail;
    bool operator==(const Failed&) const = default;
  };

  using Variant = std::variant<Offer, Accept, Refuse, Pause, Done, Failed>;
  Variant value;

  template <class V>
  requires(!std::is_same_v<std::decay_t<V>, FilesFrame> && std::is_constructible_v<Variant, V>)
      FilesFrame(V v)
      : value(std::move(v)) {}

  template <class V>
  const V* as() const {
    return std::get_if<V>(&value);
  }

  bool operator==(const FilesFrame&) const = default;
};

// The frame's bytes: its body's length in the shortest LEB128 form, then the body. Paths over
// 65,535 bytes are cut to that; refuse and failed details to 200 bytes at a character boundary.
std::vector<std::uint8_t> encode_record(const FilesFrame& frame);

// What the length bytes collected so far say.
struct PrefixRead {
  enum class Kind { More, Length, Broken };
  Kind kind = Kind::More;
  std::uint64_t length = 0;
};

// Reads the collected length-prefix bytes (one is added at a time): a length once they decode;
// More while fewer than ten do not; Broken once ten do not.
PrefixRead read_prefix(Bytes collected);

// The error of ten prefix bytes that do not decode.
kr_core::msg::WireError broken_prefix();

// The error of a length over the body limit; nothing when the length is allowed.
std::optional<kr_core::msg::WireError> check_length(std::uint64_t length);

// Decodes one frame's body, checking its layout only (not an offer's sizes against its total,
// nor accept entries against an offer). Details come out with control and format characters
// turned into spaces.
kr_core::Result<FilesFrame, kr_core::msg::WireError> decode_body(Bytes body);

}  // namespace korvaned::files::wire
