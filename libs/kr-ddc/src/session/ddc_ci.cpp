#include <fmt/format.h>

#include "kr_ddc/session.hpp"

namespace kr_ddc::session {
namespace {

constexpr std::uint16_t kDdcAddress = 0x37;
constexpr std::uint8_t kHostAddress = 0x51;
constexpr std::uint8_t kDisplayAddress = 0x6E;
// After a command the monitor needs this long before the next one.
constexpr std::int64_t kQuietAfterSuccessMs = 50;
constexpr std::int64_t kQuietAfterFailureMs = 40;
constexpr std::int64_t kVcpReplyWaitMs = 40;
constexpr std::int64_t kCapabilitiesReplyWaitMs = 50;
// 6E 88 02 rc cc tp mh ml sh sl chk
constexpr std::size_t kVcpReplySize = 11;
// 6E (80+len) E3 oh ol, up to 32 data bytes, chk
constexpr std::size_t kMaxFragmentData = 32;
constexpr std::size_t kFragmentReadSize = 5 + kMaxFragmentData + 1;

using Bytes = std::vector<std::uint8_t>;
template <class T>
using Result = kr_core::Result<T, std::string>;

Result<I2cChannel*> channel_of(Display& display) {
  if (!display.channel || !display.channel->io) {
    return kr_core::Err{std::string("the display has no DDC/CI channel")};
  }
  return &*display.channel;
}

// The payload of a reply frame `6E (80+len) payload chk`, after checking that it fits in what
// was read and that its checksum (seeded with 0x50) holds.
Result<Bytes> unframe(const Bytes& reply) {
  if (reply.size() < 3) return kr_core::Err{std::string("the reply is too short")};
  if (reply[0] != kDisplayAddress) {
    return kr_core::Err{fmt::format("the reply comes from {:#04x}, not the display", reply[0])};
  }
  if ((reply[1] & 0x80) == 0) return kr_core::Err{std::string("the reply has no length byte")};
  const std::size_t len = reply[1] & 0x7F;
  if (len == 0) return kr_core::Err{std::string("the display had no reply ready")};
  if (2 + len + 1 > reply.size()) {
    return kr_core::Err{fmt::format("the reply claims {} bytes, more than was read", len)};
  }
  std::uint8_t chk = 0x50;
  for (std::size_t i = 0; i < 2 + len; ++i) chk ^= reply[i];
  if (chk != reply[2 + len]) return kr_core::Err{std::string("the reply's checksum is wrong")};
  return Bytes(reply.begin() + 2, reply.begin() + static_cast<std::ptrdiff_t>(2 + len));
}

// One DDC/CI command: waits out the quiet time, writes `51 (80+len) payload chk`, waits for
// the monitor, reads `read_size` bytes and hands their payload to `check`. The quiet time that
// follows depends on whether the whole command, checks included, succeeded.
void wait_quiet(I2cChannel& ch) {
  if (ch.last_command_ms) {
    const std::int64_t due = *ch.last_command_ms + ch.quiet_ms;
    const std::int64_t now = ch.pacing.now_ms();
    if (now < due) ch.pacing.sleep_ms(due - now);
  }
}

void note_command(I2cChannel& ch, bool ok) {
  ch.last_command_ms = ch.pacing.now_ms();
  ch.quiet_ms = ok ? kQuietAfterSuccessMs : kQuietAfterFailureMs;
}

// `51 (80+len) payload chk`, the checksum seeded with the display's address.
Bytes request_frame(const Bytes& payload) {
  Bytes request;
  request.reserve(payload.size() + 3);
  request.push_back(kHostAddress);
  request.push_back(static_cast<std::uint8_t>(0x80 | payload.size()));
  for (auto b : payload) request.push_back(b);
  std::uint8_t chk = kDisplayAddress;
  for (auto b : request) chk ^= b;
  request.push_back(chk);
  return request;
}

template <class T, class Check>
Result<T> command(I2cChannel& ch, const Bytes& payload, std::int64_t reply_wait_ms,
                  std::size_t read_size, Check check) {
  wait_quiet(ch);
  const Bytes request = request_frame(payload);

  auto run = [&]() -> Result<T> {
    std::vector<kr_sys::I2cMessage> write{{kDdcAddress, false, request}};
    if (!ch.io->transfer(write)) {
      return kr_core::Err{std::string("the display did not take the request")};
    }
    ch.pacing.sleep_ms(reply_wait_ms);
    std::vector<kr_sys::I2cMessage> read{{kDdcAddress, true, Bytes(read_size)}};
    if (!ch.io->transfer(read)) return kr_core::Err{std::string("the display did not answer")};
    auto body = unframe(read[0].data);
    if (!body) return kr_core::Err{std::move(body.error())};
    return check(*body);
  };
  auto result = run();
  note_command(ch, result.ok());
  return result;
}

}  // namespace

kr_core::Result<VcpReply, std::string> read_vcp(Display& display, std::uint8_t code) {
  auto ch = channel_of(display);
  if (!ch) return kr_core::Err{std::move(ch.error())};
  return command<VcpReply>(
      **ch, {0x01, code}, kVcpReplyWaitMs, kVcpReplySize, [&](const Bytes& p) -> Result<VcpReply> {
        // 02 rc cc tp mh ml sh sl
        if (p.size() != 8 || p[0] != 0x02) {
          return kr_core::Err{std::string("the reply is not a VCP feature reply")};
        }
        if (p[1] != 0) {
          return kr_core::Err{
              fmt::format("the display refused VCP {:#04x} (result {})", code, p[1])};
        }
        if (p[2] != code) {
          return kr_core::Err{fmt::format("the reply is for VCP {:#04x}, not {:#04x}", p[2], code)};
        }
        return VcpReply{p[3], static_cast<std::uint16_t>(p[4] << 8 | p[5]),
                        static_cast<std::uint16_t>(p[6] << 8 | p[7])};
      });
}

kr_core::Result<std::string, std::string> read_capabilities(Display& display) {
  auto ch = channel_of(display);
  if (!ch) return kr_core::Err{std::move(ch.error())};
  std::string caps;
  for (;;) {
    const std::size_t offset = caps.size();
    if (offset > 0xFFFF) return kr_core::Err{std::string("the capabilities string does not end")};
    const auto oh = static_cast<std::uint8_t>(offset >> 8);
    const auto ol = static_cast<std::uint8_t>(offset & 0xFF);
    auto data = command<Bytes>(
        **ch, {0xF3, oh, ol}, kCapabilitiesReplyWaitMs, kFragmentReadSize,
        [&](const Bytes& p) -> Result<Bytes> {
          // E3 oh ol data
          if (p.size() < 3 || p[0] != 0xE3) {
            return kr_core::Err{std::string("the reply is not a capabilities reply")};
          }
          if (p[1] != oh || p[2] != ol) {
            return kr_core::Err{
                fmt::format("the reply is for offset {}, not {}", p[1] << 8 | p[2], offset)};
          }
          if (p.size() - 3 > kMaxFragmentData) {
            return kr_core::Err{std::string("the capabilities fragment is too long")};
          }
          return Bytes(p.begin() + 3, p.end());
        });
    if (!data) return kr_core::Err{std::move(data.error())};
    if (data->empty()) return caps;
    caps.append(data->begin(), data->end());
  }
}

kr_core::Status<config::ConfigError> write_vcp_input(Display& display, std::uint8_t value) {
  auto written = [&]() -> kr_core::Status<std::string> {
    auto ch = channel_of(display);
    if (!ch) return kr_core::Err{std::move(ch.error())};
    wait_quiet(**ch);
    // Set VCP Feature: 03 60 00 v, with no reply to wait for.
    std::vector<kr_sys::I2cMessage> write{
        {kDdcAddress, false, request_frame({0x03, 0x60, 0x00, value})}};
    const bool ok = (*ch)->io->transfer(write);
    note_command(**ch, ok);
    if (!ok) return kr_core::Err{std::string("the display did not take the request")};
    return kr_core::kOk;
  }();
  if (!written) {
    return kr_core::Err{config::ConfigError(
        fmt::format("writing input {} to VCP {:#04x}", input_name(value), 0x60), written.error())};
  }
  return kr_core::kOk;
}

}  // namespace kr_ddc::session
