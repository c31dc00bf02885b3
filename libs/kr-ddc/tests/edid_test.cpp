#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kr_ddc/display.hpp"
#include "kr_ddc/session.hpp"
#include "kr_test/temp_dir.hpp"

namespace kr_ddc::session {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Descriptor {
  std::uint8_t tag;
  std::string data;  // up to 13 bytes, padded with spaces
};

// An EDID base block with these identity fields and display descriptors, checksum set.
Bytes make_edid(const std::string& maker, std::uint16_t product, std::uint32_t serial,
                const std::vector<Descriptor>& descriptors = {}) {
  Bytes e(128, 0);
  const std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(std::begin(header), std::end(header), e.begin());
  const unsigned id = static_cast<unsigned>((maker[0] - 'A' + 1) << 10 | (maker[1] - 'A' + 1) << 5 |
                                            (maker[2] - 'A' + 1));
  e[8] = static_cast<std::uint8_t>(id >> 8);
  e[9] = static_cast<std::uint8_t>(id & 0xFF);
  e[10] = static_cast<std::uint8_t>(product & 0xFF);
  e[11] = static_cast<std::uint8_t>(product >> 8);
  for (int i = 0; i < 4; ++i) e[12 + i] = static_cast<std::uint8_t>(serial >> (8 * i));
  e[18] = 1;
  e[19] = 4;
  std::size_t at = 54;
  for (const auto& d : descriptors) {
    e[at + 3] = d.tag;
    std::string data = (d.data + std::string(13, ' ')).substr(0, 13);
    std::copy(data.begin(), data.end(), e.begin() + static_cast<std::ptrdiff_t>(at + 5));
    at += 18;
  }
  std::uint8_t sum = 0;
  for (int i = 0; i < 127; ++i) sum = static_cast<std::uint8_t>(sum + e[i]);
  e[127] = static_cast<std::uint8_t>(0x100 - sum);
  return e;
}

Display display_of(const EdidIdentity& id) {
  Display d;
  d.maker = id.maker;
  d.product_code = id.product_code;
  d.serial_number = id.serial_number;
  d.serial_text = id.serial_text;
  d.model_name = id.model_name;
  return d;
}

std::string trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  return s;
}

// What Debian's edid-decode, run on the blob as a file, reads from it.
std::map<std::string, std::string> edid_decode(const Bytes& blob) {
  kr_test::TempDir dir("kr-edid");
  const auto path = dir.path() / "edid.bin";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
  std::map<std::string, std::string> out;
  FILE* p = popen(("/usr/bin/edid-decode '" + path.string() + "' 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    std::string l = line;
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    const auto colon = l.find(": ");
    if (colon == std::string::npos) continue;
    const std::string key = trim(l.substr(0, colon));
    std::string value = l.substr(colon + 2);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
      value = trim(value.substr(1, value.size() - 2));
    }
    out.emplace(key, value);
  }
  pclose(p);
  return out;
}

TEST(Edid, IdentityAndKeyAgreeWithEdidDecode) {
  struct Case {
    std::string maker;
    std::uint16_t product;
    std::uint32_t serial;
    std::vector<Descriptor> descriptors;
    std::optional<std::string> serial_text, model_name;
    std::string key;
  };
  const Case cases[] = {
      {"ABC", 0x0042, 123456, {}, std::nullopt, std::nullopt, "ABC:0042:123456"},
      {"ABC", 0x0BEF, 123456, {}, std::nullopt, std::nullopt, "ABC:0bef:123456"},
      // Serial number 0 without a serial descriptor is still a serial.
      {"ABC", 0x0042, 0, {}, std::nullopt, std::nullopt, "ABC:0042:0"},
      {"ABC", 0x0042, 123456, {{0xFF, " SN01\n   "}}, "SN01", std::nullopt, "ABC:0042:SN01"},
      {"DEL",
       0x0BEF,
       0,
       {{0xFC, "U2720Q\n"}, {0xFF, "7XK2M\n"}},
       "7XK2M",
       "U2720Q",
       "DEL:0bef:7XK2M"},
      {"ZYX", 0x0042, 99, {{0xFC, "Office\n"}}, std::nullopt, "Office", "ZYX:0042:99"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const Bytes blob = make_edid(c.maker, c.product, c.serial, c.descriptors);
    auto id = parse_edid(blob);
    ASSERT_TRUE(id.ok()) << id.error();
    EXPECT_EQ(id->maker, c.maker);
    EXPECT_EQ(id->product_code, c.product);
    EXPECT_EQ(id->serial_number, c.serial);
    EXPECT_EQ(id->serial_text, c.serial_text);
    EXPECT_EQ(id->model_name, c.model_name);
    auto key = display_of(*id).identity_key();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->text, c.key);
    EXPECT_EQ(key->source, config::KeySource::Edid);

    auto oracle = edid_decode(blob);
    ASSERT_FALSE(oracle.empty()) << "edid-decode gave nothing";
    EXPECT_EQ(oracle["Manufacturer"], id->maker);
    EXPECT_EQ(oracle["Model"], std::to_string(id->product_code));
    // edid-decode leaves a zero serial number out.
    EXPECT_EQ(oracle.count("Serial Number") ? oracle["Serial Number"] : "0",
              std::to_string(id->serial_number));
    EXPECT_EQ(oracle.count("Display Product Serial Number")
                  ? std::optional(oracle["Display Product Serial Number"])
                  : std::nullopt,
              id->serial_text);
    EXPECT_EQ(oracle.count("Display Product Name") ? std::optional(oracle["Display Product Name"])
                                                   : std::nullopt,
              id->model_name);
  }
}

TEST(Edid, DescriptorTextsGoThroughCodePage437AndTheLastOfATagCounts) {
  // 0x82 is é, 0xE1 is ß, 0xFF a no-break space that trimming removes; line feeds go anywhere.
  const Bytes blob =
      make_edid("ABC", 1, 2, {{0xFC, "old name"}, {0xFC, "Mon\x82\nX\xE1\xFF"}, {0xFF, "\n\n"}});
  auto id = parse_edid(blob);
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(id->model_name, "Mon\xC3\xA9X\xC3\x9F");
  // An empty serial descriptor is still the serial part.
  EXPECT_EQ(id->serial_text, "");
  EXPECT_EQ(display_of(*id).identity_key()->text, "ABC:0001:");
}

TEST(Edid, BlocksThatAreNoEdidFail) {
  Bytes bad_header = make_edid("ABC", 0x42, 1);
  bad_header[7] = 0xFF;
  Bytes short_block = make_edid("ABC", 0x42, 1);
  short_block.resize(127);
  EXPECT_FALSE(parse_edid(bad_header).ok());
  EXPECT_FALSE(parse_edid(short_block).ok());
  EXPECT_FALSE(parse_edid({}).ok());
}

TEST(IdentityKey, WithoutEdidFromSerialOrCapabilities) {
  Display none;
  EXPECT_EQ(none.identity_key(), std::nullopt);
  EXPECT_EQ(none.identity_key(std::string()), std::nullopt);
  EXPECT_EQ(none.identity_key(std::string("abc")),
            (IdentityKey{"caps:e71fa2190541574b", config::KeySource::CapabilitiesFingerprint}));
  Display serial_only;
  serial_only.serial_text = "SN01";
  EXPECT_EQ(serial_only.identity_key(std::string("abc")),
            (IdentityKey{"serial:SN01", config::KeySource::Serial}));
  EXPECT_EQ(capabilities_fingerprint(""), "cbf29ce484222325");
  // A byte above 0x7F is hashed as itself, not sign-extended.
  EXPECT_EQ(capabilities_fingerprint("\xFF"), "af64724c8602eb6e");
}

}  // namespace
}  // namespace kr_ddc::session
