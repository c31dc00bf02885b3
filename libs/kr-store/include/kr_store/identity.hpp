#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

#include "kr_core/result.hpp"
#include "kr_store/store_error.hpp"

namespace kr_store {

// identity.key holds exactly this many raw bytes: the seed of this computer's Ed25519 key.
inline constexpr std::size_t kIdentitySeedSize = 32;

// This computer's secret seed; wiped when the value goes away.
class IdentitySeed {
 public:
  using Bytes = std::array<std::uint8_t, kIdentitySeedSize>;
  explicit IdentitySeed(const Bytes& bytes) : bytes_(bytes) {}
  IdentitySeed(const IdentitySeed&) = default;
  IdentitySeed& operator=(const IdentitySeed&) = default;
  ~IdentitySeed();
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

struct IdentityFile {
  IdentitySeed seed;
  bool created = false;  // no key existed: this one is new, and the start-up says so
};

// The sentence logged when a new identity was made.
inline constexpr const char* kNewIdentityNote =
    "this computer has a new identity; pair it with `korvane pair`";

// Reads identity.key from the data folder, or creates it from 32 fresh random bytes when it is
// missing: the file mode 0600, in a data folder made 0700. A key file that group or others can
// read is refused with `IdentityExposed`; one of another length with `DamagedIdentity`; a file
// that cannot be read (for another reason than absence) with `Io`. A refused file is untouched.
kr_core::Result<IdentityFile, StoreError> read_or_create_identity(
    const std::filesystem::path& data);

}  // namespace kr_store
