#include "kr_store/identity.hpp"

#include <sodium.h>

#include <algorithm>

#include "kr_store/dirs.hpp"
#include "kr_store/write_whole.hpp"
#include "kr_sys/files.hpp"
#include "kr_sys/random.hpp"

namespace kr_store {
namespace {

namespace files = kr_sys::files;

// Overwrites a buffer that held key bytes when it goes away.
template <class Buf>
struct Wipe {
  Buf& buf;
  ~Wipe() { sodium_memzero(buf.data(), buf.size()); }
};
template <class Buf>
Wipe(Buf&) -> Wipe<Buf>;

// Permission bits that let other users read a file.
constexpr std::uint32_t kReadableByOthers = 0044;

kr_core::Result<IdentityFile, StoreError> create(const std::filesystem::path& data,
                                                 const std::filesystem::path& file) {
  IdentitySeed::Bytes bytes;
  Wipe wipe{bytes};
  kr_sys::fill_random(bytes);
  IdentitySeed seed(bytes);

  if (auto made = create_folders(data); !made) return kr_core::Err{made.error()};
  // The folder may have been made by an earlier writer (the log); the key's folder is private.
  std::error_code ec;
  std::filesystem::permissions(data, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  if (ec) return kr_core::Err{StoreError::io(data, IoError::os(ec))};

  std::string_view view(reinterpret_cast<const char*>(seed.bytes().data()), seed.bytes().size());
  if (auto written = write_whole(file, view, kSecretFileMode); !written) {
    return kr_core::Err{written.error()};
  }
  return IdentityFile{seed, true};
}

}  // namespace

IdentitySeed::~IdentitySeed() {
  sodium_memzero(bytes_.data(), bytes_.size());
}

kr_core::Result<IdentityFile, StoreError> read_or_create_identity(
    const std::filesystem::path& data) {
  const std::filesystem::path file = data / kIdentityFileName;
  files::File f;
  if (auto ec = files::open_read(file, f)) {
    if (ec == std::errc::no_such_file_or_directory) return create(data, file);
    return kr_core::Err{StoreError::io(file, IoError::os(ec))};
  }
  // Read first, one byte more than a key: a folder under the name fails here, as a read.
  std::array<std::uint8_t, kIdentitySeedSize + 1> buf{};
  Wipe wipe{buf};
  std::size_t have = 0;
  while (have < buf.size()) {
    std::size_t got = 0;
    auto rest = std::as_writable_bytes(std::span(buf)).subspan(have);
    if (auto ec = files::read_some(f, rest, got)) {
      return kr_core::Err{StoreError::io(file, IoError::os(ec))};
    }
    if (got == 0) break;
    have += got;
  }
  files::FileInfo info;
  if (auto ec = files::info(f, info)) return kr_core::Err{StoreError::io(file, IoError::os(ec))};
  if (info.mode & kReadableByOthers) {
    return kr_core::Err{StoreError(StoreError::IdentityExposed{file, info.mode & 0777})};
  }
  if (have != kIdentitySeedSize) {
    std::uint64_t len = std::max<std::uint64_t>(info.size, have);
    return kr_core::Err{StoreError(StoreError::DamagedIdentity{file, len})};
  }
  IdentitySeed::Bytes bytes;
  Wipe wipe_bytes{bytes};
  std::copy_n(buf.begin(), bytes.size(), bytes.begin());
  return IdentityFile{IdentitySeed(bytes), false};
}

}  // namespace kr_store
