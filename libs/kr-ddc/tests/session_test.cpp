#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kr_test/sim_displays.hpp"

namespace kr_ddc::session {
namespace {

using kr_sys::sim::DdcBehaviour;
using kr_sys::sim::SimMonitorScript;
using kr_sys::sim::SimTransfer;

using Enumerate = SessionFixture;

TEST_F(Enumerate, NamesEachDisplayByConnectorAndBusAndReadsItsEdid) {
  SimMonitorScript from_file;
  auto& a = monitor(5, from_file);
  SimMonitorScript from_bus;
  from_bus.edid = edid_block(0x43);
  auto& b = monitor(7, from_bus);
  SimMonitorScript garbage_on_bus;
  garbage_on_bus.edid = Bytes(128, 0x11);
  monitor(8, garbage_on_bus);
  monitor(9, SimMonitorScript{});  // nothing answers at 0x50
  Bytes bad_file(128, 0x22);
  monitor(10, SimMonitorScript{});

  sys_.ddc_link(sys_.connector("card0-DP-1", "connected", as_text(edid_block(0x42))), 5);
  sys_.aux_child(sys_.connector("card0-DP-2", "connected"), 7);  // empty edid file
  sys_.aux_child(sys_.connector("card0-DP-3", "connected"), 8);
  sys_.aux_child(sys_.connector("card0-DP-4", "connected", std::string(100, 'x')), 9);
  sys_.ddc_link(sys_.connector("card1-HDMI-A-1", "connected", as_text(bad_file)), 10);
  sys_.ddc_link(sys_.connector("card1-HDMI-A-2", "disconnected"), 11);

  auto list = enumerate(platform());
  EXPECT_EQ(opened_, (std::vector<int>{5, 7, 8, 9, 10}));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "card0-DP-1 (i2c-5)");
  EXPECT_EQ(list[0].identity_key()->text, "ABC:0042:7");
  EXPECT_EQ(list[1].name, "card0-DP-2 (i2c-7)");
  EXPECT_EQ(list[1].identity_key()->text, "ABC:0043:7");
  // The kernel's EDID that does not parse leaves the display in, without identity.
  EXPECT_EQ(list[2].name, "card1-HDMI-A-1 (i2c-10)");
  EXPECT_EQ(list[2].maker, std::nullopt);
  EXPECT_EQ(list[2].identity_key(), std::nullopt);
  for (const auto& d : list) {
    EXPECT_EQ(d.backend, Backend::I2cDev);
    ASSERT_TRUE(d.channel);
    EXPECT_EQ(d.capabilities.state, Capabilities::State::NotRead);
    EXPECT_EQ(d.answers, Answers::Unknown);
  }
  // The sysfs copy is used as it is; the bus is read only when the file is short.
  EXPECT_TRUE(a.transfers().empty());
  const auto t = b.transfers();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].address, 0x50);
  EXPECT_EQ(t[0].data, Bytes{0x00});
  EXPECT_EQ(t[2].address, 0x50);
  EXPECT_TRUE(t[2].read);
  EXPECT_EQ(t[2].data.size(), 128u);
}

using DdcCi = SessionFixture;

TEST_F(DdcCi, GetVcpIsFramedAndItsReplyRead) {
  SimMonitorScript s;
  s.vcp[0x60] = {0x0F, 0x12};
  Display d = one_display(s);
  auto got = read_vcp(d, 0x60);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, (VcpReply{0, 0x12, 0x0F}));

  const auto t = monitors_[5]->transfers();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].address, 0x37);
  EXPECT_FALSE(t[0].read);
  EXPECT_EQ(t[0].data, (Bytes{0x51, 0x82, 0x01, 0x60, 0x6E ^ 0x51 ^ 0x82 ^ 0x01 ^ 0x60}));
  EXPECT_TRUE(t[1].read);
  EXPECT_EQ(t[1].data.size(), 11u);
  EXPECT_EQ(t[1].at_ms - t[0].at_ms, 40);
}

TEST_F(DdcCi, CapabilitiesComeInFragmentsUntilAnEmptyOne) {
  SimMonitorScript s;
  // 70 bytes: fragments of 32, 32 and 6, then an empty one.
  s.capabilities = "(prot(monitor)type(lcd)model(X)cmds(01 02 03 0C E3 F3)vcp(10 12 60))x";
  s.capabilities.resize(70, 'y');
  Display d = one_display(s);
  auto got = read_capabilities(d);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, s.capabilities);

  std::vector<Bytes> requests;
  for (const auto& t : monitors_[5]->transfers()) {
    if (t.address == 0x37 && !t.read) requests.push_back(t.data);
  }
  auto request = [](std::uint8_t oh, std::uint8_t ol) {
    return Bytes{0x51, 0x83, 0xF3,
                 oh,   ol,   static_cast<std::uint8_t>(0x6E ^ 0x51 ^ 0x83 ^ 0xF3 ^ oh ^ ol)};
  };
  EXPECT_EQ(requests,
            (std::vector<Bytes>{request(0, 0), request(0, 32), request(0, 64), request(0, 70)}));
}

TEST_F(DdcCi, CommandsKeepTheQuietTimeAfterSuccessAndFailure) {
  SimMonitorScript s;
  s.vcp[0x60] = {0x0F, 0x12};
  s.capabilities = "(vcp(60))";
  Display d = one_display(s);
  ASSERT_TRUE(read_vcp(d, 0x60).ok());
  EXPECT_FALSE(read_vcp(d, 0x10).ok());  // not supported: result 1
  ASSERT_TRUE(read_vcp(d, 0x60).ok());
  ASSERT_TRUE(read_capabilities(d).ok());

  // Each command is a write and a read; the next write waits 50 ms after a read that
  // succeeded, 40 ms after one that failed.
  const auto t = monitors_[5]->transfers();
  ASSERT_EQ(t.size(), 10u);
  const std::int64_t reply_wait[] = {40, 40, 40, 50, 50};
  const std::int64_t quiet_after[] = {50, 40, 50, 50};
  for (std::size_t c = 0; c < 5; ++c) {
    EXPECT_EQ(t[2 * c + 1].at_ms - t[2 * c].at_ms, reply_wait[c]) << "command " << c;
    if (c < 4) {
      EXPECT_GE(t[2 * c + 2].at_ms - t[2 * c + 1].at_ms, quiet_after[c]) << c;
    }
  }
}

TEST_F(DdcCi, SetVcpInputIsOneSevenByteWriteThatTheMonitorTakes) {
  struct Case {
    std::uint8_t value;
    Bytes frame;
  };
  const Case cases[] = {
      {15, {0x51, 0x84, 0x03, 0x60, 0x00, 0x0F, 0xD7}},
      {17, {0x51, 0x84, 0x03, 0x60, 0x00, 0x11, 0xC9}},
  };
  SimMonitorScript s;
  s.vcp[0x60] = {0x0F, 0x12};
  Display d = one_display(s);
  for (const auto& c : cases) {
    const std::size_t before = monitors_[5]->transfers().size();
    ASSERT_TRUE(write_vcp_input(d, c.value).ok());
    const auto t = monitors_[5]->transfers();
    ASSERT_EQ(t.size(), before + 1) << int(c.value);
    EXPECT_EQ(t.back().address, 0x37);
    EXPECT_FALSE(t.back().read);
    EXPECT_EQ(t.back().data, c.frame);
    EXPECT_EQ(monitors_[5]->value(0x60), c.value);
  }
  // Writes keep the quiet time like reads: 50 ms after the one before succeeded.
  const auto t = monitors_[5]->transfers();
  EXPECT_GE(t[1].at_ms - t[0].at_ms, 50);
}

TEST_F(DdcCi, SetVcpThatNobodyTakesFailsNamingTheInputAndWaitsLess) {
  SimMonitorScript s;
  s.behaviour = DdcBehaviour::Nak;
  Display d = one_display(s);
  auto first = write_vcp_input(d, 17);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().full(),
            "writing input HDMI-1 (17/0x11) to VCP 0x60: the display did not take the request");
  ASSERT_FALSE(write_vcp_input(d, 17).ok());
  const auto t = monitors_[5]->transfers();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_FALSE(t[0].ok);
  EXPECT_GE(t[1].at_ms - t[0].at_ms, 40);
  EXPECT_LT(t[1].at_ms - t[0].at_ms, 50);
}

TEST_F(DdcCi, MalformedRepliesFailTheRead) {
  auto reply = [](Bytes body) {
    Bytes r{0x6E, static_cast<std::uint8_t>(0x80 | body.size())};
    r.insert(r.end(), body.begin(), body.end());
    std::uint8_t chk = 0x50;
    for (auto b : r) chk ^= b;
    r.push_back(chk);
    return r;
  };
  const Bytes good = reply({0x02, 0x00, 0x60, 0x00, 0x00, 0x12, 0x00, 0x0F});
  Bytes wrong_checksum = good;
  wrong_checksum.back() ^= 1;
  Bytes from_elsewhere = good;
  from_elsewhere[0] = 0x6F;
  struct Case {
    const char* what;
    Bytes raw;
  };
  const Case cases[] = {
      {"short", {0x6E, 0x88, 0x02}},
      {"wrong checksum", wrong_checksum},
      {"not from the display", from_elsewhere},
      {"result not 0", reply({0x02, 0x01, 0x60, 0x00, 0x00, 0x12, 0x00, 0x0F})},
      {"another code", reply({0x02, 0x00, 0x10, 0x00, 0x00, 0x12, 0x00, 0x0F})},
      {"wrong opcode", reply({0x03, 0x00, 0x60, 0x00, 0x00, 0x12, 0x00, 0x0F})},
      {"too few bytes", reply({0x02, 0x00, 0x60, 0x00, 0x00, 0x12, 0x00})},
      {"longer than read", {0x6E, 0x8A, 0x02, 0x00, 0x60, 0x00, 0x00, 0x12, 0x00, 0x0F, 0x00}},
      {"null message", {0x6E, 0x80, 0xBE}},
  };
  SimMonitorScript s;
  s.vcp[0x60] = {0x0F, 0x12};
  Display d = one_display(s);
  ASSERT_TRUE(read_vcp(d, 0x60).ok());  // the good frame reads
  for (const auto& c : cases) {
    monitors_[5]->reply_next(c.raw);
    EXPECT_FALSE(read_vcp(d, 0x60).ok()) << c.what;
  }
}

TEST_F(DdcCi, MonitorsThatMisbehaveFailTheRead) {
  for (auto behaviour : {DdcBehaviour::Garbled, DdcBehaviour::Silent, DdcBehaviour::Nak}) {
    monitors_.clear();
    SimMonitorScript s;
    s.vcp[0x60] = {0x0F, 0x12};
    s.capabilities = "(vcp(60))";
    s.behaviour = behaviour;
    s.edid = edid_block(0x42);
    monitor(5, s);
    kr_test::FakeSysfs sys;
    sys.ddc_link(sys.connector("card0-DP-1", "connected", as_text(edid_block(0x42))), 5);
    Platform p = platform();
    p.sysfs_root = sys.root();
    auto list = enumerate(p);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(read_vcp(list[0], 0x60).ok()) << static_cast<int>(behaviour);
    EXPECT_FALSE(read_capabilities(list[0]).ok()) << static_cast<int>(behaviour);
  }
}

TEST_F(DdcCi, CapabilitiesFragmentsAreCheckedToo) {
  auto fragment = [](std::uint8_t oh, std::uint8_t ol, std::string data, bool bad_sum = false) {
    Bytes r{0x6E, static_cast<std::uint8_t>(0x80 | (3 + data.size())), 0xE3, oh, ol};
    r.insert(r.end(), data.begin(), data.end());
    std::uint8_t chk = 0x50;
    for (auto b : r) chk ^= b;
    r.push_back(bad_sum ? chk ^ 0xFF : chk);
    return r;
  };
  struct Case {
    const char* what;
    Bytes raw;
  };
  const Case cases[] = {
      {"offset not asked for", fragment(0, 4, "abc")},
      {"wrong checksum", fragment(0, 0, "abc", true)},
      {"not a capabilities reply",
       {0x6E, 0x83, 0xE2, 0x00, 0x00, 0xE3 ^ 0x50 ^ 0x6E ^ 0x83 ^ 0x01}},
  };
  SimMonitorScript s;
  s.capabilities = "(vcp(60))";
  Display d = one_display(s);
  for (const auto& c : cases) {
    monitors_[5]->reply_next(c.raw);
    EXPECT_FALSE(read_capabilities(d).ok()) << c.what;
  }
  EXPECT_EQ(*read_capabilities(d), "(vcp(60))");
}

TEST(DdcCiChannel, ADisplayWithoutChannelFailsTheRead) {
  Display d;
  EXPECT_FALSE(read_vcp(d, 0x60).ok());
  EXPECT_FALSE(read_capabilities(d).ok());
}

}  // namespace
}  // namespace kr_ddc::session
