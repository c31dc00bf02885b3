#include "kr_sys/sim/files.hpp"

#include <algorithm>
#include <cstring>

namespace kr_sys::sim {
namespace {

std::error_code err(std::errc e) {
  return std::make_error_code(e);
}

std::string key_of(const std::filesystem::path& path) {
  std::filesystem::path p = path.is_absolute() ? path : "/" / path;
  std::string key = p.lexically_normal().generic_string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

// The user every simulated entry belongs to (the simulated process's default user).
constexpr std::uint32_t kOwner = 1000;

std::string parent_of(const std::string& key) {
  const auto slash = key.rfind('/');
  return slash == 0 ? "/" : key.substr(0, slash);
}

}  // namespace

SimFiles::SimFiles() {
  auto root = std::make_shared<Node>();
  root->folder = true;
  root->mode = 0755;
  nodes_["/"] = std::move(root);
}

std::error_code SimFiles::parent_ready(const std::string& key) const {
  auto it = nodes_.find(parent_of(key));
  if (it == nodes_.end()) return err(std::errc::no_such_file_or_directory);
  if (!it->second->folder) return err(std::errc::not_a_directory);
  return {};
}

SimFiles::Open* SimFiles::find_open(const File& file) {
  auto it = opens_.find(file.handle());
  return it == opens_.end() ? nullptr : &it->second;
}

std::error_code SimFiles::create_folders(const Path& dir, std::uint32_t mode) {
  std::lock_guard lock(mutex_);
  const std::string key = key_of(dir);
  std::vector<std::string> missing;
  for (std::string at = key;; at = parent_of(at)) {
    auto it = nodes_.find(at);
    if (it != nodes_.end()) {
      if (!it->second->folder) return err(std::errc::not_a_directory);
      break;
    }
    missing.push_back(at);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    auto node = std::make_shared<Node>();
    node->folder = true;
    node->mode = mode & 07777;
    nodes_[*it] = std::move(node);
  }
  return {};
}

std::error_code SimFiles::open_file(const Path& path, bool create, bool exclusive, bool truncate,
                                    std::uint32_t mode, Open how, File& out) {
  int handle = -1;
  {
    std::lock_guard lock(mutex_);
    if (auto ec = open_locked(path, create, exclusive, truncate, mode, std::move(how), handle)) {
      return ec;
    }
  }
  // Outside the mutex: replacing `out` closes the file it held, which takes the mutex.
  out = File(*this, handle);
  return {};
}

std::error_code SimFiles::open_locked(const Path& path, bool create, bool exclusive, bool truncate,
                                      std::uint32_t mode, Open how, int& handle) {
  const std::string key = key_of(path);
  auto it = nodes_.find(key);
  if (it == nodes_.end()) {
    if (!create) return err(std::errc::no_such_file_or_directory);
    if (auto ec = parent_ready(key)) return ec;
    auto node = std::make_shared<Node>();
    node->mode = mode & 07777;
    it = nodes_.emplace(key, std::move(node)).first;
  } else {
    if (exclusive) return err(std::errc::file_exists);
    if (it->second->folder && (how.write || !how.read)) return err(std::errc::is_a_directory);
  }
  if (truncate && !it->second->bytes.empty()) {
    it->second->bytes.clear();
    it->second->unflushed = true;
  }
  how.node = it->second;
  handle = next_handle_++;
  opens_[handle] = std::move(how);
  return {};
}

std::error_code SimFiles::open_read_write(const Path& path, std::uint32_t mode, File& out) {
  return open_file(path, true, false, false, mode, Open{nullptr, 0, true, true, false, {}}, out);
}

std::error_code SimFiles::create_new(const Path& path, std::uint32_t mode, File& out) {
  return open_file(path, true, true, false, mode, Open{nullptr, 0, false, true, false, {}}, out);
}

std::error_code SimFiles::open_read(const Path& path, File& out) {
  return open_file(path, false, false, false, 0, Open{nullptr, 0, true, false, false, {}}, out);
}

std::error_code SimFiles::open_for_sending(const Path& path, File& out, files::FileInfo& info) {
  {
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(key_of(path));
    if (it == nodes_.end()) return err(std::errc::no_such_file_or_directory);
    if (it->second->folder) return files::not_a_regular_file();
  }
  if (auto ec = open_read(path, out)) return ec;
  return this->info(out, info);
}

std::error_code SimFiles::open_append(const Path& path, std::uint32_t mode, File& out) {
  return open_file(path, true, false, false, mode, Open{nullptr, 0, false, true, true, {}}, out);
}

std::error_code SimFiles::truncate_existing(const Path& path) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(key_of(path));
  if (it == nodes_.end()) return err(std::errc::no_such_file_or_directory);
  if (it->second->folder) return err(std::errc::is_a_directory);
  it->second->bytes.clear();
  it->second->unflushed = true;
  return {};
}

std::error_code SimFiles::lock_exclusive(const File& file) {
  std::unique_lock lock(mutex_);
  Open* open = find_open(file);
  if (!open) return err(std::errc::bad_file_descriptor);
  const std::shared_ptr<Node> node = open->node;
  const int me = file.handle();
  unlocked_.wait(lock, [&] { return node->locked_by < 0 || node->locked_by == me; });
  node->locked_by = me;
  return {};
}

std::error_code SimFiles::try_lock_exclusive(const File& file) {
  std::lock_guard lock(mutex_);
  Open* open = find_open(file);
  if (!open) return err(std::errc::bad_file_descriptor);
  if (open->node->locked_by >= 0 && open->node->locked_by != file.handle()) {
    return err(std::errc::operation_would_block);
  }
  open->node->locked_by = file.handle();
  return {};
}

std::error_code SimFiles::info(const File& file, files::FileInfo& out) {
  std::lock_guard lock(mutex_);
  Open* open = find_open(file);
  if (!open) return err(std::errc::bad_file_descriptor);
  out.size = open->node->bytes.size();
  out.mode = open->node->mode;
  out.owner = kOwner;
  return {};
}

std::error_code SimFiles::read_some(const File& file, std::span<std::byte> buf, std::size_t& got) {
  std::lock_guard lock(mutex_);
  Open* open = find_open(file);
  if (!open || !open->read) return err(std::errc::bad_file_descriptor);
  if (open->node->folder) return err(std::errc::is_a_directory);
  const auto& bytes = open->node->bytes;
  const std::size_t left = open->position < bytes.size() ? bytes.size() - open->position : 0;
  got = std::min(left, buf.size());
  if (got) std::memcpy(buf.data(), bytes.data() + open->position, got);
  open->position += got;
  return {};
}

std::error_code SimFiles::read_at(const File& file, std::span<std::byte> buf, std::uint64_t offset,
                                  std::size_t& got) {
  std::lock_guard lock(mutex_);
  Open* open = find_open(file);
  if (!open || !open->read) return err(std::errc::bad_file_descriptor);
  if (open->node->folder) return err(std::errc::is_a_directory);
  const auto& bytes = open->node->bytes;
  const std::size_t left = offset < bytes.size() ? bytes.size() - offset : 0;
  got = std::min(left, buf.size());
  if (got) std::memcpy(buf.data(), bytes.data() + offset, got);
  return {};
}

std::error_code SimFiles::write_some(const File& file, std::span<const std::byte> data,
                                     std::size_t& put) {
  std::lock_guard lock(mutex_);
  Open* open = find_open(file);
  if (!open || !open->write) return err(std::errc::bad_file_descriptor);
  auto& bytes = open->node->bytes;
  if (open->append) open->position = bytes.size();
  if (bytes.size() < open->position + data.size()) bytes.resize(open->position + data.size());
  if (!data.empty()) {
    std::memcpy(bytes.data() + open->position, data.data(), data.size());
    open->node->unflushed = true;
  }
  open->position += data.size();
  put = data.size();
  return {};
}

std::error_code SimFiles::sync(const File& file) {
  std::lock_guard lock(mutex_);
  Open* open = find_open(file);
  if (!open) return err(std::errc::bad_file_descriptor);
  if (sync_error_) return sync_error_;
  open->node->unflushed = false;
  return {};
}

std::error_code SimFiles::start_writeback(const File& file, std::uint64_t, std::uint64_t) {
  // Held in memory: there is no disk to start on, and starting is no flush.
  std::lock_guard lock(mutex_);
  return find_open(file) ? std::error_code() : err(std::errc::bad_file_descriptor);
}

std::error_code SimFiles::sync_volume(const Path& path) {
  std::lock_guard lock(mutex_);
  if (nodes_.find(key_of(path)) == nodes_.end()) return err(std::errc::no_such_file_or_directory);
  for (auto& [name, node] : nodes_) node->unflushed = false;
  return {};
}

std::error_code SimFiles::sync_folder(const Path& dir) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(key_of(dir));
  if (it == nodes_.end()) return err(std::errc::no_such_file_or_directory);
  if (!it->second->folder) return err(std::errc::not_a_directory);
  return {};
}

std::error_code SimFiles::set_attribute(const File& file, const std::string& name,
                                        std::span<const std::byte> value) {
  std::lock_guard lock(mutex_);
  Open* open = find_open(file);
  if (!open) return err(std::errc::bad_file_descriptor);
  if (refuse_attributes_) return err(std::errc::operation_not_supported);
  open->node->attributes[name] =
      std::string(reinterpret_cast<const char*>(value.data()), value.size());
  return {};
}

std::error_code SimFiles::set_modified(const File& file, std::int64_t seconds) {
  std::lock_guard lock(mutex_);
  Open* open = find_open(file);
  if (!open) return err(std::errc::bad_file_descriptor);
  open->node->mtime = seconds;
  return {};
}

std::error_code SimFiles::rename_replace(const Path& from, const Path& to) {
  std::lock_guard lock(mutex_);
  return rename_locked(key_of(from), key_of(to), true);
}

std::error_code SimFiles::rename_exclusive(const Path& from, const Path& to) {
  std::lock_guard lock(mutex_);
  if (refuse_exclusive_) return err(std::errc::invalid_argument);
  return rename_locked(key_of(from), key_of(to), false);
}

std::error_code SimFiles::hard_link(const Path& from, const Path& to) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(key_of(from));
  if (it == nodes_.end()) return err(std::errc::no_such_file_or_directory);
  if (it->second->folder) return err(std::errc::operation_not_permitted);
  const std::string dst = key_of(to);
  if (auto ec = parent_ready(dst)) return ec;
  if (nodes_.count(dst)) return err(std::errc::file_exists);
  nodes_[dst] = it->second;
  return {};
}

std::error_code SimFiles::make_folder(const Path& dir, std::uint32_t mode) {
  std::lock_guard lock(mutex_);
  const std::string key = key_of(dir);
  if (nodes_.count(key)) return err(std::errc::file_exists);
  if (auto ec = parent_ready(key)) return ec;
  auto node = std::make_shared<Node>();
  node->folder = true;
  node->mode = mode & 07777;
  nodes_[key] = std::move(node);
  return {};
}

std::error_code SimFiles::remove_folder(const Path& dir) {
  std::lock_guard lock(mutex_);
  const std::string key = key_of(dir);
  auto it = nodes_.find(key);
  if (it == nodes_.end()) return err(std::errc::no_such_file_or_directory);
  if (!it->second->folder) return err(std::errc::not_a_directory);
  if (key == "/") return err(std::errc::device_or_resource_busy);
  const std::string below = key + "/";
  auto child = nodes_.lower_bound(below);
  if (child != nodes_.end() && child->first.compare(0, below.size(), below) == 0) {
    return err(std::errc::directory_not_empty);
  }
  nodes_.erase(it);
  return {};
}

std::error_code SimFiles::cut_to(const Path& path, std::uint64_t size) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(key_of(path));
  if (it == nodes_.end()) return err(std::errc::no_such_file_or_directory);
  if (it->second->folder) return err(std::errc::is_a_directory);
  it->second->bytes.resize(size);
  it->second->unflushed = true;
  return {};
}

std::error_code SimFiles::free_space(const Path& path, std::uint64_t& out) {
  std::lock_guard lock(mutex_);
  if (!nodes_.count(key_of(path))) return err(std::errc::no_such_file_or_directory);
  out = free_bytes_;
  return {};
}

void SimFiles::refuse_exclusive_rename(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_exclusive_ = refuse;
}

void SimFiles::set_free_space(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  free_bytes_ = bytes;
}

void SimFiles::fail_file_syncs(std::error_code ec) {
  std::lock_guard lock(mutex_);
  sync_error_ = ec;
}

void SimFiles::refuse_attributes(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_attributes_ = refuse;
}

std::optional<std::string> SimFiles::attribute(const Path& path, const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(key_of(path));
  if (it == nodes_.end()) return std::nullopt;
  auto at = it->second->attributes.find(name);
  if (at == it->second->attributes.end()) return std::nullopt;
  return at->second;
}

std::error_code SimFiles::rename_locked(const std::string& src, const std::string& dst,
                                        bool replace) {
  auto it = nodes_.find(src);
  if (it == nodes_.end()) return err(std::errc::no_such_file_or_directory);
  if (auto ec = parent_ready(dst)) return ec;
  if (auto there = nodes_.find(dst); there != nodes_.end()) {
    if (!replace) return err(std::errc::file_exists);
    if (src == dst) return {};
    if (there->second->folder != it->second->folder) {
      return err(there->second->folder ? std::errc::is_a_directory : std::errc::not_a_directory);
    }
  }
  // A folder takes everything under it along.
  std::vector<std::pair<std::string, std::shared_ptr<Node>>> moved;
  const std::string below = src + "/";
  for (auto n = nodes_.begin(); n != nodes_.end();) {
    if (n->first == src || n->first.compare(0, below.size(), below) == 0) {
      moved.emplace_back(dst + n->first.substr(src.size()), n->second);
      n = nodes_.erase(n);
    } else {
      ++n;
    }
  }
  for (auto& [key, node] : moved) nodes_[key] = std::move(node);
  return {};
}

std::error_code SimFiles::remove_file(const Path& path) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(key_of(path));
  if (it == nodes_.end()) return err(std::errc::no_such_file_or_directory);
  if (it->second->folder) return err(std::errc::is_a_directory);
  nodes_.erase(it);
  return {};
}

bool SimFiles::entry_exists(const Path& path) {
  std::lock_guard lock(mutex_);
  return nodes_.count(key_of(path)) > 0;
}

std::error_code SimFiles::set_mode(const Path& path, std::uint32_t mode) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(key_of(path));
  if (it == nodes_.end()) return err(std::errc::no_such_file_or_directory);
  it->second->mode = mode & 07777;
  return {};
}

std::error_code SimFiles::entry_info(const Path& path, bool, files::EntryInfo& out) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(key_of(path));
  if (it == nodes_.end()) return err(std::errc::no_such_file_or_directory);
  out.kind = it->second->folder ? files::EntryInfo::Kind::folder : files::EntryInfo::Kind::file;
  out.owner = kOwner;
  out.mode = it->second->mode;
  out.size = it->second->folder ? 0 : it->second->bytes.size();
  out.mtime = it->second->mtime;
  out.mtime_ns = it->second->mtime * 1'000'000'000;
  return {};
}

std::error_code SimFiles::list_folder(const Path& dir, std::vector<std::string>& names) {
  std::lock_guard lock(mutex_);
  const std::string key = key_of(dir);
  auto it = nodes_.find(key);
  if (it == nodes_.end()) return err(std::errc::no_such_file_or_directory);
  if (!it->second->folder) return err(std::errc::not_a_directory);
  names.clear();
  for (const auto& [at, node] : nodes_) {
    if (at != key && parent_of(at) == key)
      names.push_back(at.substr(key == "/" ? 1 : key.size() + 1));
  }
  return {};
}

std::error_code SimFiles::open_folder(const Path& dir, File& out) {
  int handle = -1;
  {
    std::lock_guard lock(mutex_);
    const std::string key = key_of(dir);
    auto it = nodes_.find(key);
    if (it == nodes_.end()) return err(std::errc::no_such_file_or_directory);
    if (!it->second->folder) return err(std::errc::not_a_directory);
    handle = next_handle_++;
    opens_[handle] = Open{it->second, 0, true, false, false, key};
  }
  // Outside the mutex: replacing `out` closes the file it held, which takes the mutex.
  out = File(*this, handle);
  return {};
}

std::error_code SimFiles::path_in(const File& dir, const std::string& name, Path& out) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return err(std::errc::invalid_argument);
  }
  std::lock_guard lock(mutex_);
  Open* open = find_open(dir);
  if (!open || open->folder.empty()) return err(std::errc::bad_file_descriptor);
  out = Path(open->folder) / name;
  return {};
}

std::error_code SimFiles::open_folder_in(const File& parent, const std::string& name, bool create,
                                         std::uint32_t mode, File& out) {
  Path path;
  if (auto ec = path_in(parent, name, path)) return ec;
  if (create) {
    if (auto ec = make_folder(path, mode); ec && ec != std::errc::file_exists) return ec;
  }
  return open_folder(path, out);
}

std::error_code SimFiles::entry_info_in(const File& dir, const std::string& name,
                                        files::EntryInfo& out) {
  Path path;
  if (auto ec = path_in(dir, name, path)) return ec;
  return entry_info(path, false, out);
}

std::error_code SimFiles::list_folder_in(const File& dir, std::vector<std::string>& names) {
  std::string key;
  {
    std::lock_guard lock(mutex_);
    Open* open = find_open(dir);
    if (!open || open->folder.empty()) return err(std::errc::bad_file_descriptor);
    key = open->folder;
  }
  return list_folder(key, names);
}

std::error_code SimFiles::remove_in(const File& dir, const std::string& name, bool folder) {
  Path path;
  if (auto ec = path_in(dir, name, path)) return ec;
  return folder ? remove_folder(path) : remove_file(path);
}

void SimFiles::close(int handle) {
  std::lock_guard lock(mutex_);
  auto it = opens_.find(handle);
  if (it == opens_.end()) return;
  if (it->second.node->locked_by == handle) {
    it->second.node->locked_by = -1;
    unlocked_.notify_all();
  }
  opens_.erase(it);
}

std::optional<std::string> SimFiles::contents(const Path& path) const {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(key_of(path));
  if (it == nodes_.end() || it->second->folder) return std::nullopt;
  const auto& b = it->second->bytes;
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

std::optional<bool> SimFiles::flushed(const Path& path) const {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(key_of(path));
  if (it == nodes_.end() || it->second->folder) return std::nullopt;
  return !it->second->unflushed;
}

std::optional<std::uint32_t> SimFiles::mode(const Path& path) const {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(key_of(path));
  if (it == nodes_.end()) return std::nullopt;
  return it->second->mode;
}

bool SimFiles::is_folder(const Path& path) const {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(key_of(path));
  return it != nodes_.end() && it->second->folder;
}

}  // namespace kr_sys::sim
