#include "kr_sys/platform.hpp"

#include <atomic>
#include <cstdlib>

#include "kr_sys/clock.hpp"
#include "kr_sys/files.hpp"
#include "kr_sys/net.hpp"
#include "kr_sys/process.hpp"
#include "kr_sys/random.hpp"
#include "linux/linux_backends.hpp"

namespace kr_sys {
namespace {

// The one choice of the run: set by choose_platform or by the first use, never changed after.
std::atomic<const Platform*> g_chosen{nullptr};

const Platform& linux_choice() {
  static const Platform linux_one = linux_platform();
  return linux_one;
}

}  // namespace

Platform linux_platform() {
  return Platform{&linux_os::files(), &linux_os::random(), &linux_os::clock(), &linux_os::net(),
                  &linux_os::process()};
}

const Platform& platform() {
  const Platform* chosen = g_chosen.load(std::memory_order_acquire);
  if (chosen) return *chosen;
  const Platform* linux_one = &linux_choice();
  if (g_chosen.compare_exchange_strong(chosen, linux_one, std::memory_order_acq_rel)) {
    return *linux_one;
  }
  return *chosen;
}

bool choose_platform(const Platform& chosen) {
  // Kept for the rest of the run, as the backends it points to are.
  static Platform kept;
  static std::atomic<bool> taken{false};
  if (taken.exchange(true)) return false;
  kept = chosen;
  const Platform* expected = nullptr;
  return g_chosen.compare_exchange_strong(expected, &kept, std::memory_order_acq_rel);
}

std::int64_t unix_ms_now() {
  return platform().clock->unix_ms();
}
std::int64_t steady_ms_now() {
  return platform().clock->steady_ms();
}

void fill_random(std::span<std::uint8_t> out) {
  platform().random->fill(out);
}
std::uint32_t random_below(std::uint32_t upper) {
  return platform().random->below(upper);
}

Process& this_process() {
  return *platform().process;
}

void exit_process(int status) {
  platform().process->exit_now(status);
  // A backend's exit_now never returns; should one, the process still ends here.
  std::abort();
}

kr_core::Status<ThreadNameError> set_thread_name(std::string_view name) {
  return platform().process->set_thread_name(name);
}
std::string thread_name() {
  return platform().process->thread_name();
}

std::error_code list_net_interfaces(std::vector<NetInterface>& out) {
  return platform().net->list_interfaces(out);
}
kr_core::Result<std::string, HostNameError> host_name() {
  return platform().net->host_name();
}
kr_core::Result<std::vector<ResolvedAddress>, std::string> resolve_host(const std::string& host,
                                                                        std::uint16_t port) {
  return platform().net->resolve_host(host, port);
}
std::optional<IpAddress> probe_local_address(const IpAddress& target, std::uint16_t port,
                                             std::uint32_t scope_id) {
  return platform().net->probe_local_address(target, port, scope_id);
}

}  // namespace kr_sys

namespace kr_sys::files {
namespace {

Files& chosen() {
  return *platform().files;
}

// A file that was never opened has no backend: every call on it fails as on a closed
// descriptor.
std::error_code not_open() {
  return std::make_error_code(std::errc::bad_file_descriptor);
}

class NotRegularCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "kr_sys.files"; }
  std::string message(int) const override { return "it is not a regular file"; }
};

}  // namespace

std::error_code not_a_regular_file() {
  static const NotRegularCategory category;
  return {1, category};
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    owner_ = other.owner_;
    handle_ = other.release();
  }
  return *this;
}

int File::release() {
  const int handle = handle_;
  handle_ = -1;
  return handle;
}

void File::close() {
  if (handle_ >= 0 && owner_) owner_->close(handle_);
  handle_ = -1;
}

std::error_code create_folders(const std::filesystem::path& dir, std::uint32_t mode) {
  return chosen().create_folders(dir, mode);
}
std::error_code open_read_write(const std::filesystem::path& path, std::uint32_t mode, File& out) {
  return chosen().open_read_write(path, mode, out);
}
std::error_code create_new(const std::filesystem::path& path, std::uint32_t mode, File& out) {
  return chosen().create_new(path, mode, out);
}
std::error_code open_read(const std::filesystem::path& path, File& out) {
  return chosen().open_read(path, out);
}
std::error_code open_for_sending(const std::filesystem::path& path, File& out, FileInfo& info) {
  return chosen().open_for_sending(path, out, info);
}
std::error_code open_append(const std::filesystem::path& path, std::uint32_t mode, File& out) {
  return chosen().open_append(path, mode, out);
}
std::error_code truncate_existing(const std::filesystem::path& path) {
  return chosen().truncate_existing(path);
}
std::error_code lock_exclusive(const File& file) {
  return file.owner() ? file.owner()->lock_exclusive(file) : not_open();
}
std::error_code try_lock_exclusive(const File& file) {
  return file.owner() ? file.owner()->try_lock_exclusive(file) : not_open();
}
std::error_code info(const File& file, FileInfo& out) {
  return file.owner() ? file.owner()->info(file, out) : not_open();
}
std::error_code read_some(const File& file, std::span<std::byte> buf, std::size_t& got) {
  return file.owner() ? file.owner()->read_some(file, buf, got) : not_open();
}
std::error_code read_at(const File& file, std::span<std::byte> buf, std::uint64_t offset,
                        std::size_t& got) {
  return file.owner() ? file.owner()->read_at(file, buf, offset, got) : not_open();
}
std::error_code write_some(const File& file, std::span<const std::byte> bytes, std::size_t& put) {
  return file.owner() ? file.owner()->write_some(file, bytes, put) : not_open();
}
std::error_code write_all(const File& file, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    std::size_t put = 0;
    if (auto ec = write_some(file, bytes, put)) return ec;
    if (put == 0) return std::make_error_code(std::errc::io_error);
    bytes = bytes.subspan(put);
  }
  return {};
}
std::error_code sync(const File& file) {
  return file.owner() ? file.owner()->sync(file) : not_open();
}
std::error_code start_writeback(const File& file, std::uint64_t offset, std::uint64_t length) {
  return file.owner() ? file.owner()->start_writeback(file, offset, length) : not_open();
}
std::error_code sync_folder(const std::filesystem::path& dir) {
  return chosen().sync_folder(dir);
}
std::error_code sync_volume(const std::filesystem::path& path) {
  return chosen().sync_volume(path);
}
std::error_code set_attribute(const File& file, const std::string& name,
                              std::span<const std::byte> value) {
  return file.owner() ? file.owner()->set_attribute(file, name, value) : not_open();
}
std::error_code set_modified(const File& file, std::int64_t seconds) {
  return file.owner() ? file.owner()->set_modified(file, seconds) : not_open();
}
std::error_code rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return chosen().rename_replace(from, to);
}
std::error_code rename_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
  Files& fs = chosen();
  const std::error_code ec = fs.rename_exclusive(from, to);
  if (ec != std::errc::invalid_argument) return ec;
  // Without the one-step rename, the step that claims the new name still refuses a taken one.
  EntryInfo what;
  if (auto info_ec = fs.entry_info(from, false, what)) return info_ec;
  if (what.kind == EntryInfo::Kind::folder) {
    if (auto made = fs.make_folder(to, 0700)) return made;
    if (auto moved = fs.rename_replace(from, to)) {
      fs.remove_folder(to);
      return moved;
    }
    return {};
  }
  if (auto linked = fs.hard_link(from, to)) return linked;
  if (auto removed = fs.remove_file(from)) {
    fs.remove_file(to);
    return removed;
  }
  return {};
}
std::error_code hard_link(const std::filesystem::path& from, const std::filesystem::path& to) {
  return chosen().hard_link(from, to);
}
std::error_code remove_file(const std::filesystem::path& path) {
  return chosen().remove_file(path);
}
std::error_code make_folder(const std::filesystem::path& dir, std::uint32_t mode) {
  return chosen().make_folder(dir, mode);
}
std::error_code remove_folder(const std::filesystem::path& dir) {
  return chosen().remove_folder(dir);
}
std::error_code remove_tree(const std::filesystem::path& path) {
  if (!path.has_filename()) return std::make_error_code(std::errc::invalid_argument);
  File parent;
  if (auto ec = open_folder(path.has_parent_path() ? path.parent_path() : ".", parent)) {
    return ec == std::errc::no_such_file_or_directory ? std::error_code() : ec;
  }
  return remove_tree_in(parent, path.filename().string());
}
std::error_code cut_to(const std::filesystem::path& path, std::uint64_t size) {
  return chosen().cut_to(path, size);
}
std::error_code free_space(const std::filesystem::path& path, std::uint64_t& out) {
  return chosen().free_space(path, out);
}
bool entry_exists(const std::filesystem::path& path) {
  return chosen().entry_exists(path);
}
std::error_code set_mode(const std::filesystem::path& path, std::uint32_t mode) {
  return chosen().set_mode(path, mode);
}

std::error_code entry_info(const std::filesystem::path& path, bool follow_links, EntryInfo& out) {
  return chosen().entry_info(path, follow_links, out);
}
std::error_code list_folder(const std::filesystem::path& dir, std::vector<std::string>& names) {
  return chosen().list_folder(dir, names);
}

std::error_code open_folder(const std::filesystem::path& dir, File& out) {
  return chosen().open_folder(dir, out);
}
std::error_code open_folder_in(const File& parent, const std::string& name, bool create,
                               std::uint32_t mode, File& out) {
  return parent.owner() ? parent.owner()->open_folder_in(parent, name, create, mode, out)
                        : not_open();
}
std::error_code entry_info_in(const File& dir, const std::string& name, EntryInfo& out) {
  return dir.owner() ? dir.owner()->entry_info_in(dir, name, out) : not_open();
}
std::error_code list_folder_in(const File& dir, std::vector<std::string>& names) {
  return dir.owner() ? dir.owner()->list_folder_in(dir, names) : not_open();
}
std::error_code remove_in(const File& dir, const std::string& name, bool folder) {
  return dir.owner() ? dir.owner()->remove_in(dir, name, folder) : not_open();
}
std::error_code remove_tree_in(const File& dir, const std::string& name) {
  EntryInfo what;
  if (auto ec = entry_info_in(dir, name, what)) {
    return ec == std::errc::no_such_file_or_directory ? std::error_code() : ec;
  }
  if (what.kind != EntryInfo::Kind::folder) return remove_in(dir, name, false);
  std::error_code first;
  File inside;
  std::vector<std::string> names;
  if (auto ec = open_folder_in(dir, name, false, 0, inside)) {
    first = ec;
  } else if (auto listed = list_folder_in(inside, names)) {
    first = listed;
  }
  for (const auto& n : names) {
    if (auto ec = remove_tree_in(inside, n); ec && !first) first = ec;
  }
  inside.close();
  if (auto ec = remove_in(dir, name, true); ec && !first) first = ec;
  return first;
}

std::uint32_t process_id() {
  return platform().process->process_id();
}

}  // namespace kr_sys::files
