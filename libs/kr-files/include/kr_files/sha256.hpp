#pragma once

// SHA-256 of a file stream, by GnuTLS (several times faster here than libsodium's).

#include <array>
#include <cstdint>
#include <span>

namespace kr_files {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything fed so far; the state starts again empty.
  Digest finish();

 private:
  void* state_ = nullptr;
};

}  // namespace kr_files
