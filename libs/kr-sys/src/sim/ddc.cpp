#include "kr_sys/sim/ddc.hpp"

#include <algorithm>

namespace kr_sys::sim {
namespace {

constexpr std::uint16_t kEdidAddress = 0x50;
constexpr std::uint16_t kDdcAddress = 0x37;
// A reply's first byte, and the null message: "nothing to say".
constexpr std::uint8_t kDisplayAddress = 0x6E;
const std::vector<std::uint8_t> kNullMessage = {0x6E, 0x80, 0xBE};
constexpr std::size_t kFragment = 32;

class SimBus final : public I2cBus {
 public:
  explicit SimBus(SimMonitor& monitor) : monitor_(monitor) {}
  bool transfer(std::vector<I2cMessage>& messages) override { return monitor_.transfer(messages); }

 private:
  SimMonitor& monitor_;
};

}  // namespace

SimMonitor::SimMonitor(const Clock& clock, SimMonitorScript script)
    : clock_(clock), script_(std::move(script)) {}

std::unique_ptr<I2cBus> SimMonitor::bus() {
  return std::make_unique<SimBus>(*this);
}

void SimMonitor::reply_next(std::vector<std::uint8_t> raw) {
  std::lock_guard lock(mu_);
  raw_replies_.push_back(std::move(raw));
}

std::vector<SimTransfer> SimMonitor::transfers() const {
  std::lock_guard lock(mu_);
  return transfers_;
}

std::optional<std::uint16_t> SimMonitor::value(std::uint8_t code) const {
  std::lock_guard lock(mu_);
  auto it = script_.vcp.find(code);
  if (it == script_.vcp.end()) return std::nullopt;
  return it->second.current;
}

std::vector<std::uint8_t> SimMonitor::framed(std::vector<std::uint8_t> payload) const {
  std::vector<std::uint8_t> out;
  out.reserve(payload.size() + 3);
  out.push_back(kDisplayAddress);
  out.push_back(static_cast<std::uint8_t>(0x80 | payload.size()));
  for (auto b : payload) out.push_back(b);
  std::uint8_t chk = 0x50;
  for (auto b : out) chk ^= b;
  out.push_back(chk);
  if (script_.behaviour == DdcBehaviour::Garbled && out.size() > 3) out[out.size() / 2] ^= 0x5A;
  return out;
}

bool SimMonitor::refuses(const std::vector<std::uint8_t>& bytes) const {
  // 51 84 03 code high low chk
  if (bytes.size() != 7 || bytes[2] != 0x03) return false;
  const auto value = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  return std::find(script_.refused_values.begin(), script_.refused_values.end(), value) !=
         script_.refused_values.end();
}

void SimMonitor::take_request(const std::vector<std::uint8_t>& bytes) {
  reply_.clear();
  // 51 (80+len) payload chk, checksummed with the display's address 6E.
  if (bytes.size() < 3 || bytes[0] != 0x51 || (bytes[1] & 0x80) == 0) return;
  const std::size_t len = bytes[1] & 0x7F;
  if (bytes.size() != len + 3) return;
  std::uint8_t chk = kDisplayAddress;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) chk ^= bytes[i];
  if (chk != bytes.back() || len == 0) return;
  if (script_.behaviour == DdcBehaviour::Silent) return;
  const std::uint8_t* p = bytes.data() + 2;
  switch (p[0]) {
    case 0x01: {  // Get VCP
      if (len != 2) return;
      auto it = script_.vcp.find(p[1]);
      const bool known = it != script_.vcp.end();
      const auto f = known ? it->second : SimMonitorScript::Feature{};
      reply_ = framed(
          {0x02, static_cast<std::uint8_t>(known ? 0 : 1), p[1], 0x00,
           static_cast<std::uint8_t>(f.maximum >> 8), static_cast<std::uint8_t>(f.maximum & 0xFF),
           static_cast<std::uint8_t>(f.current >> 8), static_cast<std::uint8_t>(f.current & 0xFF)});
      return;
    }
    case 0x03: {  // Set VCP
      if (len != 4) return;
      auto it = script_.vcp.find(p[1]);
      if (it != script_.vcp.end())
        it->second.current = static_cast<std::uint16_t>(p[2] << 8 | p[3]);
      return;
    }
    case 0xF3: {  // Capabilities request at an offset
      if (len != 3) return;
      const std::size_t offset = static_cast<std::size_t>(p[1] << 8 | p[2]);
      std::vector<std::uint8_t> payload{0xE3, p[1], p[2]};
      if (offset < script_.capabilities.size()) {
        const std::size_t n = std::min(kFragment, script_.capabilities.size() - offset);
        payload.insert(payload.end(), script_.capabilities.begin() + offset,
                       script_.capabilities.begin() + offset + n);
      }
      reply_ = framed(std::move(payload));
      return;
    }
    default:
      return;
  }
}

bool SimMonitor::transfer(std::vector<I2cMessage>& messages) {
  std::lock_guard lock(mu_);
  const std::int64_t now = clock_.steady_ms();
  bool ok = true;
  for (auto& m : messages) {
    if (m.address == kEdidAddress && !script_.edid.empty()) {
      if (!m.read) {
        if (!m.data.empty()) edid_offset_ = m.data[0];
      } else {
        for (auto& b : m.data) {
          b = edid_offset_ < script_.edid.size() ? script_.edid[edid_offset_] : 0xFF;
          ++edid_offset_;
        }
      }
    } else if (m.address == kDdcAddress && script_.behaviour != DdcBehaviour::Nak) {
      if (!m.read && refuses(m.data)) {
        ok = false;
      } else if (!m.read) {
        take_request(m.data);
      } else {
        std::vector<std::uint8_t> reply = reply_.empty() ? kNullMessage : reply_;
        if (!raw_replies_.empty()) {
          reply = std::move(raw_replies_.front());
          raw_replies_.pop_front();
        }
        reply_.clear();
        std::fill(m.data.begin(), m.data.end(), 0);
        std::copy_n(reply.begin(), std::min(reply.size(), m.data.size()), m.data.begin());
      }
    } else {
      ok = false;
    }
    transfers_.push_back(SimTransfer{now, m.address, m.read, m.data, ok});
    if (!ok) break;
  }
  return ok;
}

}  // namespace kr_sys::sim
