#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kr_ddc/config/config.hpp"

namespace kr_ddc::config {
namespace {

MonitorConfig entry(std::string key, std::vector<std::uint8_t> verified = {},
                    std::optional<bool> can_pull = {}, std::optional<std::uint64_t> settle = {}) {
  MonitorConfig m;
  m.key = std::move(key);
  m.key_source = KeySource::Edid;
  m.label = "label of " + m.key;
  m.verified_inputs = std::move(verified);
  m.can_pull = can_pull;
  m.settle_ms = settle;
  return m;
}

std::vector<std::string> keys(const Config& c) {
  std::vector<std::string> out;
  for (const auto& m : c.monitors) out.push_back(m.key);
  return out;
}

TEST(MonitorConfigMoveKey, MovesOnlyACapabilitiesKeyToAnotherKind) {
  const std::string caps = "caps:0123456789abcdef";
  struct Case {
    std::string what, stored, old_key;
    KeySource source;
    bool moved;
  };
  const Case cases[] = {
      {"same key", caps, caps, KeySource::Edid, true},
      {"stored in upper case", "CAPS:0123456789ABCDEF", caps, KeySource::Serial, true},
      {"old key in upper case", "CAPS:0123456789ABCDEF", "CAPS:0123456789ABCDEF", KeySource::Edid,
       false},
      {"to another capabilities key", caps, caps, KeySource::CapabilitiesFingerprint, false},
      {"no such entry", "caps:ffffffffffffffff", caps, KeySource::Edid, false},
      {"longer stored key", caps + "0", caps, KeySource::Edid, false},
  };
  for (const auto& c : cases) {
    Config config{1, "m", {entry("serial:other"), entry(c.stored, {3}, true, 700)}};
    config.monitors[1].own_input = 17;
    config.monitors[1].peers = {Peer{"laptop", 15, false}};
    const Config before = config;
    EXPECT_EQ(config.move_key(c.old_key, "XYZ:a0b1:SN1", c.source, "Desk (XYZ)"), c.moved)
        << c.what;
    if (!c.moved) {
      EXPECT_EQ(config, before) << c.what;
      continue;
    }
    // Key, source and label change; everything else stays.
    Config want = before;
    want.monitors[1].key = "XYZ:a0b1:SN1";
    want.monitors[1].key_source = c.source;
    want.monitors[1].label = "Desk (XYZ)";
    EXPECT_EQ(config, want) << c.what;
  }
}

TEST(MonitorConfigMoveKey, FoldsTheSameMonitorsEntriesIntoTheMovedOne) {
  Config config{1,
                "m",
                {entry("xyz:ffff:sn1", {15, 17}, std::nullopt, 900), entry("serial:keep"),
                 entry("caps:0123456789abcdef", {17, 3}), entry("XYZ:a0b1:SN1", {}, true, 100)}};
  config.monitors[0].peers = {Peer{"dropped", 4, true}};
  ASSERT_TRUE(config.move_key("caps:0123456789abcdef", "XYZ:0042:SN1", KeySource::Edid, "New"));
  EXPECT_EQ(keys(config), (std::vector<std::string>{"serial:keep", "XYZ:0042:SN1"}));
  const MonitorConfig& moved = config.monitors[1];
  EXPECT_EQ(moved.verified_inputs, (std::vector<std::uint8_t>{3, 15, 17}));
  // Findings come from the first duplicate that has them, in list order.
  EXPECT_EQ(moved.can_pull, true);
  EXPECT_EQ(moved.settle_ms, 900u);
  EXPECT_TRUE(moved.peers.empty());
  EXPECT_EQ(moved.label, "New");
}

TEST(MonitorConfigMergeInto, CollectsWhatTheTargetLacksAndDropsTheDuplicates) {
  struct Case {
    std::string what;
    MonitorConfig target;
    std::vector<MonitorConfig> duplicates;
    std::vector<std::uint8_t> verified;
    std::optional<bool> can_pull;
    std::optional<std::uint64_t> settle;
  };
  const Case cases[] = {
      {"new values join sorted",
       entry("t", {17, 3}),
       {entry("XYZ:0000:S", {15, 17})},
       {3, 15, 17},
       {},
       {}},
      {"nothing new keeps the order",
       entry("t", {17, 3}),
       {entry("XYZ:0000:S", {17})},
       {17, 3},
       {},
       {}},
      {"repeats join once",
       entry("t"),
       {entry("XYZ:0000:S", {9, 2}), entry("xyz:1111:s", {2, 9})},
       {2, 9},
       {},
       {}},
      {"first finding wins",
       entry("t"),
       {entry("XYZ:0000:S", {}, false), entry("XYZ:1111:S", {}, true, 5),
        entry("XYZ:2222:S", {}, true, 6)},
       {},
       false,
       5},
      {"the target's own findings stay",
       entry("t", {}, true, 1),
       {entry("XYZ:0000:S", {}, false, 2)},
       {},
       true,
       1},
  };
  for (const auto& c : cases) {
    Config config{1, "m", {entry("other", {1}, false, 3)}};
    for (const auto& d : c.duplicates) config.monitors.push_back(d);
    config.monitors.push_back(entry("serial:S", {4}));  // not the same monitor
    config.monitors.insert(config.monitors.begin() + 1, c.target);
    config.merge_into(1, "XYZ:abcd:S");
    EXPECT_EQ(keys(config), (std::vector<std::string>{"other", "t", "serial:S"})) << c.what;
    EXPECT_EQ(config.monitors[1].verified_inputs, c.verified) << c.what;
    EXPECT_EQ(config.monitors[1].can_pull, c.can_pull) << c.what;
    EXPECT_EQ(config.monitors[1].settle_ms, c.settle) << c.what;
    // Entries of other monitors are untouched.
    EXPECT_EQ(config.monitors[0], entry("other", {1}, false, 3)) << c.what;
  }
}

TEST(MonitorConfigMergeInto, KeyMayBeTheTargetsOwn) {
  Config config{1, "m", {entry("XYZ:0000:S", {1}), entry("XYZ:ffff:S", {2}), entry("XYZ:1111:S")}};
  config.merge_into(1, config.monitors[1].key);
  EXPECT_EQ(keys(config), (std::vector<std::string>{"XYZ:ffff:S"}));
  EXPECT_EQ(config.monitors[0].verified_inputs, (std::vector<std::uint8_t>{1, 2}));
}

}  // namespace
}  // namespace kr_ddc::config
