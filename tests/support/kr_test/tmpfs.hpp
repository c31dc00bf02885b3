#pragma once

// A small tmpfs mounted over a folder for as long as the value lives: a real volume that fills
// up in a moment. Mounting needs root.

#include <sys/mount.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

namespace kr_test {

class Tmpfs {
 public:
  // `bytes` of room over `dir`, its top folder 0700 and owned by `uid` and `gid`.
  Tmpfs(const std::filesystem::path& dir, std::uint64_t bytes, uid_t uid, gid_t gid) : dir_(dir) {
    const std::string options = "size=" + std::to_string(bytes) +
                                ",mode=0700,uid=" + std::to_string(uid) +
                                ",gid=" + std::to_string(gid);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      error_ = std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  bool mounted() const { return mounted_; }
  // Why it could not be mounted.
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace kr_test
