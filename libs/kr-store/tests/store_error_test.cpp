#include "kr_store/store_error.hpp"

#include <gtest/gtest.h>

namespace kr_store {
namespace {

TEST(StoreError, MessagesAndDebugForms) {
  struct Case {
    StoreError error;
    std::string message;
    std::string debug;
  };
  const Case cases[] = {
      {StoreError::NoHome{},
       "cannot find a home directory for korvane's files; set KORVANE_HOME to a writable "
       "directory",
       "NoHome"},
      {StoreError::io("/h/data/peers.toml", IoError::os(ENOENT)),
       "/h/data/peers.toml: No such file or directory (os error 2)",
       "Io { path: \"/h/data/peers.toml\", source: \"No such file or directory (os error 2)\" }"},
      {StoreError::io("/h/x", IoError::other("a thousand backups exist already; clean some up")),
       "/h/x: a thousand backups exist already; clean some up",
       "Io { path: \"/h/x\", source: \"a thousand backups exist already; clean some up\" }"},
      {StoreError::DamagedIdentity{"/h/data/identity.key", 31},
       "/h/data/identity.key is damaged (31 bytes, expected 32). It is this computer's "
       "identity, and every pairing depends on it: restore it from a backup, or move it away "
       "and pair this computer again",
       "DamagedIdentity { path: \"/h/data/identity.key\", len: 31 }"},
      {StoreError::IdentityExposed{"/h/data/identity.key", 420},
       "/h/data/identity.key can be read by other users of this computer (mode 644). It is this "
       "computer's identity: make it yours alone with chmod 600, and if someone else may have "
       "read it, move it away and pair this computer again",
       "IdentityExposed { path: \"/h/data/identity.key\", mode: 420 }"},
      {StoreError::IdentityExposed{"k", 0},
       "k can be read by other users of this computer (mode 0). It is this computer's "
       "identity: make it yours alone with chmod 600, and if someone else may have read it, "
       "move it away and pair this computer again",
       "IdentityExposed { path: \"k\", mode: 0 }"},
      {StoreError::TooNew{"/h/config/korvaned.toml"},
       "/h/config/korvaned.toml is from a newer version of korvane; update korvane rather than "
       "letting it misread the file",
       "TooNew { path: \"/h/config/korvaned.toml\" }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(StoreError, OnlyIoHasACause) {
  StoreError io = StoreError::io("/p", IoError::os(EACCES));
  ASSERT_NE(io.source(), nullptr);
  EXPECT_EQ(io.source()->code(), std::error_code(EACCES, std::system_category()));
  EXPECT_EQ(StoreError(StoreError::TooNew{"/p"}).source(), nullptr);
  EXPECT_EQ(StoreError(StoreError::NoHome{}).source(), nullptr);
  EXPECT_EQ(StoreError(StoreError::DamagedIdentity{"/p", 0}).source(), nullptr);
}

}  // namespace
}  // namespace kr_store
