// Writing the report file: created new and the user's alone, in the first folder that takes it.
#include <cstddef>
#include <span>

#include "kr_store/write_whole.hpp"
#include "kr_sys/files.hpp"
#include "report/report.hpp"

namespace korvane::report {
namespace {

// Writes `text` into the new file `path`; a file made here but not finished is removed again.
std::error_code write_new(const std::filesystem::path& path, std::string_view text) {
  kr_sys::files::File file;
  // Never an existing file, never through a link, and unreadable to others even in a shared
  // temporary folder: the report holds the peers, the settings and the logs.
  if (auto ec = kr_sys::files::create_new(path, kr_store::kSecretFileMode, file)) return ec;
  const auto bytes = std::as_bytes(std::span(text.data(), text.size()));
  std::error_code ec = kr_sys::files::write_all(file, bytes);
  if (!ec) ec = kr_sys::files::sync(file);
  file.close();
  if (ec) kr_sys::files::remove_file(path);
  return ec;
}

}  // namespace

kr_core::Result<std::filesystem::path, Error> save(
    std::string_view text, std::string_view stamp,
    const std::vector<std::filesystem::path>& folders) {
  const std::string name = "korvane-report-" + std::string(stamp) + ".txt";
  std::filesystem::path last;
  std::error_code failed = std::make_error_code(std::errc::no_such_file_or_directory);
  for (const auto& folder : folders) {
    last = folder / name;
    failed = write_new(last, text);
    if (!failed) return last;
  }
  return kr_core::Err{Error{"cannot write " + last.string(), {failed.message()}}};
}

}  // namespace korvane::report
