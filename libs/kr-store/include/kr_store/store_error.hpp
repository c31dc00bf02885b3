#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

namespace kr_store {

// The cause of an `Io` store error: a system error, or a refusal of the program's own with its
// sentence (the backup limit, a short write, text that is not UTF-8).
class IoError {
 public:
  static IoError os(std::error_code code) { return IoError(code, {}); }
  static IoError os(int errnum) { return os(std::error_code(errnum, std::system_category())); }
  static IoError other(std::string text) { return IoError({}, std::move(text)); }

  // A system error reads as the system's message and " (os error N)".
  std::string message() const;
  // The system error, empty for a refusal of the program's own.
  const std::error_code& code() const { return code_; }
  bool operator==(const IoError&) const = default;

 private:
  IoError(std::error_code code, std::string text) : code_(code), text_(std::move(text)) {}
  std::error_code code_;
  std::string text_;
};

// The error of everything that touches the program's files.
class StoreError {
 public:
  struct NoHome {
    bool operator==(const NoHome&) const = default;
  };
  struct Io {
    std::filesystem::path path;
    IoError source;
    bool operator==(const Io&) const = default;
  };
  struct DamagedIdentity {
    std::filesystem::path path;
    std::uint64_t len = 0;
    bool operator==(const DamagedIdentity&) const = default;
  };
  struct IdentityExposed {
    std::filesystem::path path;
    std::uint32_t mode = 0;
    bool operator==(const IdentityExposed&) const = default;
  };
  struct TooNew {
    std::filesystem::path path;
    bool operator==(const TooNew&) const = default;
  };
  using Kind = std::variant<NoHome, Io, DamagedIdentity, IdentityExposed, TooNew>;

  StoreError(NoHome e) : kind_(std::move(e)) {}
  StoreError(Io e) : kind_(std::move(e)) {}
  StoreError(DamagedIdentity e) : kind_(std::move(e)) {}
  StoreError(IdentityExposed e) : kind_(std::move(e)) {}
  StoreError(TooNew e) : kind_(std::move(e)) {}

  static StoreError io(std::filesystem::path path, IoError source) {
    return Io{std::move(path), std::move(source)};
  }

  const Kind& kind() const { return kind_; }
  template <class K>
  const K* as() const {
    return std::get_if<K>(&kind_);
  }

  // The sentence people read.
  std::string message() const;
  // The kind's name followed by its named fields, for diagnostics.
  std::string debug() const;
  // The underlying I/O error for `Io`, none for every other kind.
  const IoError* source() const;

  bool operator==(const StoreError&) const = default;

 private:
  Kind kind_;
};

}  // namespace kr_store
