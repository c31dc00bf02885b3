#include "kr_sys/ddc.hpp"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>

namespace kr_sys {
namespace {

namespace fs = std::filesystem;

class I2cDev final : public I2cBus {
 public:
  explicit I2cDev(int fd) : fd_(fd) {}
  ~I2cDev() override { ::close(fd_); }
  I2cDev(const I2cDev&) = delete;
  I2cDev& operator=(const I2cDev&) = delete;

  bool transfer(std::vector<I2cMessage>& messages) override {
    if (messages.empty() || messages.size() > I2C_RDWR_IOCTL_MAX_MSGS) return false;
    std::vector<i2c_msg> msgs(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
      auto& m = messages[i];
      if (m.data.size() > 0xFFFF) return false;
      msgs[i].addr = m.address;
      msgs[i].flags = m.read ? I2C_M_RD : 0;
      msgs[i].len = static_cast<__u16>(m.data.size());
      msgs[i].buf = m.data.data();
    }
    i2c_rdwr_ioctl_data data{msgs.data(), static_cast<__u32>(msgs.size())};
    int rc;
    do {
      rc = ::ioctl(fd_, I2C_RDWR, &data);
    } while (rc < 0 && errno == EINTR);
    return rc == static_cast<int>(msgs.size());
  }

 private:
  int fd_;
};

// N of a name "i2c-N".
std::optional<int> bus_number(std::string_view name) {
  constexpr std::string_view kPrefix = "i2c-";
  if (name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  int n = -1;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
  if (ec != std::errc{} || end != name.data() + name.size() || n < 0) return std::nullopt;
  return n;
}

std::optional<int> bus_of(const fs::path& connector) {
  std::error_code ec;
  fs::path link = fs::read_symlink(connector / "ddc", ec);
  if (!ec) return bus_number(link.filename().string());
  std::optional<int> found;
  for (fs::directory_iterator it(connector, ec), end; !ec && it != end; it.increment(ec)) {
    if (auto n = bus_number(it->path().filename().string())) {
      if (!found || *n < *found) found = n;
    }
  }
  return found;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::unique_ptr<I2cBus> open_i2c_dev(int bus) {
  const std::string path = "/dev/i2c-" + std::to_string(bus);
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<I2cDev>(fd);
}

std::vector<std::pair<std::string, int>> connector_buses(const fs::path& sysfs_root) {
  const fs::path drm = sysfs_root / "class" / "drm";
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(drm, ec), end; !ec && it != end; it.increment(ec)) {
    // Connectors are "cardN-TYPE-M"; "cardN" itself and "renderD128" are not.
    std::string name = it->path().filename().string();
    if (name.rfind("card", 0) == 0 && name.find('-') != std::string::npos) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::pair<std::string, int>> out;
  for (auto& name : names) {
    const fs::path dir = drm / name;
    if (read_text(dir / "status") != "connected") continue;
    if (auto bus = bus_of(dir)) out.emplace_back(std::move(name), *bus);
  }
  return out;
}

std::vector<DdcConnector> ddc_connectors(const fs::path& sysfs_root, const I2cOpener& open) {
  const fs::path drm = sysfs_root / "class" / "drm";
  std::vector<DdcConnector> out;
  for (auto& [name, bus] : connector_buses(sysfs_root)) {
    auto io = open ? open(bus) : nullptr;
    if (!io) continue;
    const auto edid = read_bytes(drm / name / "edid");
    out.push_back(DdcConnector{std::move(name), bus, edid, std::move(io)});
  }
  return out;
}

std::error_code open_error(const fs::path& device) {
  const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return {errno, std::system_category()};
  ::close(fd);
  return {};
}

}  // namespace kr_sys
