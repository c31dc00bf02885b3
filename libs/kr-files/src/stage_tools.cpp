// The small tools staging is built from: the rename that never replaces, placing under a free
// name, removing a staging folder, the free-space query and the texts of a file's failure.

#include <fmt/format.h>

#include "kr_files/stage.hpp"
#include "kr_sys/files.hpp"

namespace kr_files::stage {

std::error_code rename_new(const std::filesystem::path& from, const std::filesystem::path& to) {
  return kr_sys::files::rename_no_replace(from, to);
}

kr_core::Result<std::filesystem::path, IoError> place(const std::filesystem::path& from,
                                                      const std::filesystem::path& folder,
                                                      std::string_view name, bool is_folder) {
  // The rename itself is the test for a taken name: a check before it could be overtaken.
  std::string candidate(name);
  for (std::uint32_t n = 2;; ++n) {
    std::filesystem::path to = folder / candidate;
    const std::error_code ec = rename_new(from, to);
    if (!ec) return to;
    if (ec != std::errc::file_exists) return kr_core::Err(IoError::of(ec));
    if (n > kMaxCopies) {
      return kr_core::Err(IoError{
          ec, fmt::format("10,000 copies named {} are there already", plan::display_name(name))});
    }
    candidate = plan::numbered_name(name, n, is_folder);
  }
}

void remove_stage(const std::filesystem::path& folder) {
  (void)kr_sys::files::remove_tree(folder);
  // Only an empty parent goes: other offers may be staged beside this one.
  (void)kr_sys::files::remove_folder(folder.parent_path());
}

kr_core::Result<std::uint64_t, std::error_code> free_space(const std::filesystem::path& path) {
  std::uint64_t bytes = 0;
  if (auto ec =
          kr_sys::files::free_space(path.empty() ? std::filesystem::path(".") : path, bytes)) {
    return kr_core::Err(ec);
  }
  return bytes;
}

namespace {

FileError named(FileError::Kind kind, std::string name) {
  FileError e;
  e.kind = kind;
  e.name = std::move(name);
  return e;
}

}  // namespace

FileError FileError::io(std::string name, std::string error) {
  FileError e = named(Kind::io, std::move(name));
  e.error = std::move(error);
  return e;
}
FileError FileError::more_than_declared(std::string name, std::uint64_t declared) {
  FileError e = named(Kind::more_than_declared, std::move(name));
  e.declared = declared;
  return e;
}
FileError FileError::short_file(std::string name, std::uint64_t reached, std::uint64_t size) {
  FileError e = named(Kind::short_file, std::move(name));
  e.reached = reached;
  e.size = size;
  return e;
}
FileError FileError::hash_mismatch(std::string name) {
  return named(Kind::hash_mismatch, std::move(name));
}
FileError FileError::wrong_start(std::string name, std::uint64_t sent_from, std::uint64_t held) {
  FileError e = named(Kind::wrong_start, std::move(name));
  e.sent_from = sent_from;
  e.held = held;
  return e;
}

std::string FileError::text() const {
  const std::string shown = plan::display_name(name);
  switch (kind) {
    case Kind::io:
      return fmt::format("{}: {}", shown, error);
    case Kind::more_than_declared:
      return fmt::format("more bytes came for {} than the {} its offer declared", shown, declared);
    case Kind::short_file:
      return fmt::format("{} ended at byte {} of {}", shown, reached, size);
    case Kind::hash_mismatch:
      return fmt::format("the bytes of {} do not match their hash, so it was deleted", shown);
    case Kind::wrong_start:
      return fmt::format("{} was sent from byte {}, where this computer has {}", shown, sent_from,
                         held);
  }
  return shown;
}

}  // namespace kr_files::stage
