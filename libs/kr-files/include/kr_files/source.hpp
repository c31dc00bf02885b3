#pragma once

// Reading a file to send: its bytes in chunks and the SHA-256 of the whole, a few chunks ahead of
// the network, on a thread of the blocking pool.

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "kr_files/sha256.hpp"
#include "kr_rt/queue.hpp"

namespace kr_files::source {

inline constexpr std::size_t kChunk = 262144;
inline constexpr std::size_t kQueue = 4;

struct Data {
  std::vector<std::uint8_t> bytes;  // 1 to kChunk bytes, in file order
};
struct Digest {
  Sha256::Digest sha256;  // of the whole file up to the offered size; after the last Data
};
struct Failed {
  std::string text;  // why the file could not be read; the last message
};
using SourceMessage = std::variant<Data, Digest, Failed>;

// Reads `path` from `start` to `size` (the offered size) into `out`, hashing the first `start`
// bytes without sending them. Blocking: run on the blocking pool. Ends quietly when the queue's
// reader is gone. Opens without blocking on a FIFO and refuses all but a regular file.
void read_file(const std::filesystem::path& path, std::uint64_t size, std::uint64_t start,
               kr_rt::Sender<SourceMessage> out);

}  // namespace kr_files::source
