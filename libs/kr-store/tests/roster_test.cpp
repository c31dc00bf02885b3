#include "kr_store/roster.hpp"

#include <gtest/gtest.h>

#include "kr_store/write_whole.hpp"
#include "kr_test/ids.hpp"
#include "kr_test/temp_folder.hpp"

namespace kr_store {
namespace {

using kr_core::Platform;
using kr_core::id::SeatId;
using kr_core::id::SeatName;
using testing::file_bytes;
using testing::names_in;
using testing::put_file;
using testing::TempFolder;

SeatId id_of(std::uint8_t b) {
  SeatId::Bytes bytes;
  bytes.fill(b);
  return SeatId(bytes);
}

using kr_test::name;

PeerRecord peer(std::uint8_t id, const char* n) {
  return PeerRecord{id_of(id), name(n), Platform::Other, Grants{}, std::nullopt, std::nullopt, 0};
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::vector<std::string> names_of(const Roster& r) {
  std::vector<std::string> out;
  for (const auto& p : r.peers) out.push_back(p.name.str());
  return out;
}

const std::string kHexA(64, 'a');
const std::string kHexB(64, 'b');

TEST(Roster, InsertGivesUniqueNames) {
  Roster r;
  EXPECT_EQ(r.insert(peer(1, "desk")).str(), "desk");
  EXPECT_EQ(r.insert(peer(2, "desk")).str(), "desk-2");
  EXPECT_EQ(r.insert(peer(3, "desk")).str(), "desk-3");
  ASSERT_TRUE(r.remove_by_name("desk-2").has_value());
  EXPECT_EQ(r.insert(peer(4, "desk")).str(), "desk-2");
  EXPECT_EQ(names_of(r), (std::vector<std::string>{"desk", "desk-3", "desk-2"}));

  // A long name is cut so that the suffix fits, and a "-" left at the cut goes.
  const std::string long_name = std::string(29, 'a') + "-bc";
  Roster l;
  l.insert(peer(1, long_name.c_str()));
  EXPECT_EQ(l.insert(peer(2, long_name.c_str())).str(), std::string(29, 'a') + "-2");
}

TEST(Roster, InsertingAKnownIdReplacesItsRecord) {
  Roster r;
  r.insert(peer(1, "desk"));
  r.insert(peer(2, "laptop"));
  // Paired again under the same name: the old record goes, so the name is free again.
  PeerRecord again = peer(1, "desk");
  again.paired_at = 99;
  EXPECT_EQ(r.insert(again).str(), "desk");
  EXPECT_EQ(names_of(r), (std::vector<std::string>{"laptop", "desk"}));
  EXPECT_EQ(r.peers.back().paired_at, 99u);
}

TEST(Roster, RemoveAndFindByName) {
  Roster r;
  r.insert(peer(1, "a"));
  r.insert(peer(2, "b"));
  r.insert(peer(3, "c"));
  EXPECT_FALSE(r.remove_by_name("zz").has_value());
  EXPECT_FALSE(r.remove_by_name("B").has_value());
  EXPECT_EQ(r.peers.size(), 3u);
  ASSERT_NE(r.find_by_name("b"), nullptr);
  EXPECT_EQ(r.find_by_name("b")->id, id_of(2));
  EXPECT_EQ(r.find_by_name("d"), nullptr);
  auto removed = r.remove_by_name("b");
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->id, id_of(2));
  EXPECT_EQ(names_of(r), (std::vector<std::string>{"a", "c"}));
}

TEST(Roster, ComposedBytes) {
  EXPECT_EQ(roster::compose(1, {}), "version = 1\npeer = []\n");

  PeerRecord full = peer(0xab, "desk");
  full.platform = Platform::Linux;
  full.last_addr = SocketAddr::parse("[fe80::1%2]:47400");
  full.manual_addr = "desk.lan";
  full.paired_at = 1700000000;
  full.grants.sound = false;
  PeerRecord bare = peer(0x01, "laptop");
  EXPECT_EQ(roster::compose(1, {full, bare}),
            "version = 1\n"
            "\n"
            "[[peer]]\n"
            "id = \"" +
                repeat("ab", 32) +
                "\"\n"
                "name = \"desk\"\n"
                "platform = \"linux\"\n"
                "last_addr = \"[fe80::1%2]:47400\"\n"
                "manual_addr = \"desk.lan\"\n"
                "paired_at = 1700000000\n"
                "\n"
                "[peer.grants]\n"
                "keyboard = true\n"
                "pointer = true\n"
                "monitor = true\n"
                "clipboard = true\n"
                "sound = false\n"
                "files = true\n"
                "\n"
                "[[peer]]\n"
                "id = \"" +
                repeat("01", 32) +
                "\"\n"
                "name = \"laptop\"\n"
                "platform = \"other\"\n"
                "paired_at = 0\n"
                "\n"
                "[peer.grants]\n"
                "keyboard = true\n"
                "pointer = true\n"
                "monitor = true\n"
                "clipboard = true\n"
                "sound = true\n"
                "files = true\n");
}

// A peer table with the given lines in place of the usual ones.
std::string one_peer(const std::string& fields, const std::string& grants) {
  return "version = 1\n\n[[peer]]\n" + fields + "\n[peer.grants]\n" + grants;
}
const std::string kFields = "id = \"" + kHexA + "\"\nname = \"desk\"\n";
const std::string kGrants = "keyboard = true\npointer = true\nmonitor = true\n";

TEST(Roster, ParseRules) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  const Case cases[] = {
      {"version = 1\npeer = []\n", ""},
      {"version = 1\n", ""},
      {"version = 0\nother = \"ignored\"\n", ""},
      {one_peer(kFields + "colour = 3\n", kGrants + "extra = 1\n"), ""},
      {"peer = []\n", "missing field `version`"},
      {"version = -1\n",
       "invalid value: integer `-1`, expected u32 for key `version` at line 1 "
       "column 11"},
      {"version = \"1\"\n",
       "invalid type: string \"1\", expected u32 for key `version` at line 1 column 11"},
      {"version = 1\npeer = 5\n",
       "invalid type: integer `5`, expected a sequence for key `peer` at line 2 column 8"},
      {"version = 1\npeer = [5]\n",
       "invalid type: integer `5`, expected struct PeerRecord for key `peer[0]` at line 2 "
       "column 9"},
      {one_peer("name = \"desk\"\n", kGrants), "missing field `id` for key `peer[0]`"},
      {one_peer("id = \"" + kHexA + "\"\n", kGrants), "missing field `name` for key `peer[0]`"},
      {"version = 1\n[[peer]]\nid = \"" + kHexA + "\"\nname = \"desk\"\n",
       "missing field `grants` for key `peer[0]`"},
      {one_peer("id = \"abc\"\nname = \"desk\"\n", kGrants),
       "not a seat key: expected 64 hex digits for key `peer[0].id` at line 4 column 6"},
      {one_peer("id = \"" + kHexA + "\"\nname = \"Desk\"\n", kGrants),
       "Desk cannot be a seat name: use 1 to 32 lowercase letters, digits and '-', starting "
       "with a letter or digit for key `peer[0].name` at line 5 column 8"},
      {one_peer("id = \"" + kHexA + "\"\nname = \"home\"\n", kGrants),
       "home cannot be a seat name: the command line uses that word for key `peer[0].name` at "
       "line 5 column 8"},
      {one_peer(kFields + "last_addr = \"desk.lan:1\"\n", kGrants),
       "invalid socket address syntax for key `peer[0].last_addr` at line 6 column 13"},
      {one_peer(kFields + "paired_at = -5\n", kGrants),
       "invalid value: integer `-5`, expected u64 for key `peer[0].paired_at` at line 6 column "
       "13"},
      {one_peer(kFields, "keyboard = true\npointer = true\n"),
       "missing field `monitor` for key `peer[0].grants`"},
      {one_peer(kFields, kGrants + "sound = 1\n"),
       "invalid type: integer `1`, expected a boolean for key `peer[0].grants.sound` at line 11 "
       "column 9"},
      {"version = 1\n[[peer]]\nid = \"" + kHexA + "\"\nname = \"desk\"\ngrants = 7\n",
       "invalid type: integer `7`, expected struct Grants for key `peer[0].grants` at line 5 "
       "column 10"},
      // The first refused value in the text is the one named.
      {one_peer("name = \"Bad\"\nid = \"x\"\n", kGrants), "Bad cannot be a seat name"},
  };
  for (const auto& c : cases) {
    auto parsed = roster::parse(toml::parse(c.text));
    if (c.error.empty()) {
      EXPECT_TRUE(parsed.ok()) << c.text << "\n" << parsed.error();
    } else {
      ASSERT_FALSE(parsed.ok()) << c.text;
      EXPECT_EQ(parsed.error().substr(0, c.error.size()), c.error) << parsed.error();
    }
  }
}

TEST(Roster, ParseDefaults) {
  auto parsed = roster::parse(toml::parse(one_peer(kFields, kGrants)));
  ASSERT_TRUE(parsed.ok());
  ASSERT_EQ(parsed->peers.size(), 1u);
  const PeerRecord& p = parsed->peers[0];
  EXPECT_EQ(p.id.to_hex(), kHexA);
  EXPECT_EQ(p.platform, Platform::Other);
  EXPECT_EQ(p.grants, Grants{});
  EXPECT_FALSE(p.last_addr.has_value());
  EXPECT_FALSE(p.manual_addr.has_value());
  EXPECT_EQ(p.paired_at, 0u);
  // Written back, the absent paired_at is there as 0.
  EXPECT_NE(roster::compose(parsed->version, parsed->peers).find("paired_at = 0\n"),
            std::string::npos);
}

TEST(Roster, WriteReadWriteGivesTheSameBytes) {
  TempFolder tmp;
  Roster r;
  r.version = 1;
  PeerRecord a = peer(0x11, "desk");
  a.platform = Platform::Windows;
  a.last_addr = SocketAddr::parse("192.168.1.9:47400");
  a.manual_addr = "it's \"quoted\"";
  a.paired_at = 1234;
  a.grants = Grants{true, false, true, false, true, false};
  r.insert(a);
  r.insert(peer(0x22, "desk"));
  PeerRecord c = peer(0x33, "mac");
  c.platform = Platform::Macos;
  c.last_addr = SocketAddr::parse("[2001:db8::7%4]:1");
  r.insert(c);

  const std::string first = roster::compose(r.version, r.peers);
  ASSERT_TRUE(write_whole(tmp / "peers.toml", first).ok());
  auto back = roster::read(tmp / "peers.toml");
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_FALSE(back->damage.has_value());
  EXPECT_TRUE(back->notes.empty());
  EXPECT_EQ(back->roster.peers, r.peers);
  EXPECT_EQ(roster::compose(back->roster.version, back->roster.peers), first);

  ASSERT_TRUE(write_whole(tmp / "empty.toml", roster::compose(0, {})).ok());
  auto empty = roster::read(tmp / "empty.toml");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->roster.version, 0u);
  EXPECT_TRUE(empty->roster.peers.empty());
  EXPECT_EQ(roster::compose(empty->roster.version, empty->roster.peers),
            "version = 0\npeer = []\n");
}

TEST(Roster, ReadMissingTooNewAndUnreadable) {
  TempFolder tmp;
  auto missing = roster::read(tmp / "peers.toml");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->roster.peers.empty());
  EXPECT_EQ(missing->roster.version, 1u);
  EXPECT_TRUE(names_in(tmp.path()).empty());

  // Too new wins even over tables that do not fit the format.
  put_file(tmp / "peers.toml", "version = 2\n[[peer]]\nid = 5\n");
  auto too_new = roster::read(tmp / "peers.toml");
  ASSERT_FALSE(too_new.ok());
  EXPECT_EQ(too_new.error(), StoreError(StoreError::TooNew{tmp / "peers.toml"}));
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"peers.toml"});

  put_file(tmp / "peers.toml", "version = 1\nname = \"\xC3\x28\"\n");
  auto not_utf8 = roster::read(tmp / "peers.toml");
  ASSERT_FALSE(not_utf8.ok());
  EXPECT_EQ(not_utf8.error().message(),
            (tmp / "peers.toml").string() + ": stream did not contain valid UTF-8");
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"peers.toml"});
}

TEST(Roster, DamagedFileIsMovedAside) {
  struct Case {
    std::string text;
    std::string error_start;
  };
  const Case cases[] = {
      {one_peer(kFields, kGrants).substr(std::string("version = 1\n").size()),
       "missing field `version`"},
      {"version = 1\npeer = [\n", ""},
      {"version = 1\nversion = 1\n", ""},
      {one_peer("id = \"" + kHexA + "\"\nname = \"Desk\"\n", kGrants), "Desk cannot be"},
  };
  for (const auto& c : cases) {
    TempFolder tmp;
    put_file(tmp / "peers.toml", c.text);
    auto r = roster::read(tmp / "peers.toml");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(r->roster.peers.empty());
    EXPECT_EQ(r->roster.version, 1u);
    ASSERT_TRUE(r->damage.has_value());
    EXPECT_EQ(r->damage->backup, tmp / "peers.toml.bak");
    EXPECT_EQ(r->damage->error.substr(0, c.error_start.size()), c.error_start);
    EXPECT_NE(r->damage->error.find("line "), std::string::npos) << r->damage->error;
    EXPECT_EQ(file_bytes(tmp / "peers.toml.bak"), c.text);
    EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"peers.toml.bak"});
    EXPECT_EQ(roster::damage_warning(*r->damage),
              "the list of paired computers did not parse (" + r->damage->error +
                  "); it was kept as " + (tmp / "peers.toml.bak").string() +
                  " and no computer is paired now: pair again with `korvane pair`");
  }
}

TEST(Roster, DuplicateIdsKeepTheFirstAndClashingNamesAreRenamed) {
  TempFolder tmp;
  auto record = [](const std::string& hex, const std::string& n) {
    return "\n[[peer]]\nid = \"" + hex + "\"\nname = \"" + n + "\"\n\n[peer.grants]\n" + kGrants;
  };
  put_file(tmp / "peers.toml", "version = 1\n" + record(kHexA, "desk") + record(kHexB, "desk") +
                                   record(kHexA, "laptop") +
                                   record(std::string(64, 'c'), "desk-2"));
  auto r = roster::read(tmp / "peers.toml");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->damage.has_value());
  EXPECT_EQ(names_of(r->roster), (std::vector<std::string>{"desk", "desk-2", "desk-2-2"}));
  EXPECT_EQ(r->roster.peers[0].id.to_hex(), kHexA);
  EXPECT_EQ(r->roster.peers[1].id.to_hex(), kHexB);
  EXPECT_EQ(r->notes,
            (std::vector<std::string>{
                "two paired computers are named desk; bbbb-bbbb-bbbb-bbbb is called desk-2 now",
                "the list of paired computers holds aaaa-aaaa-aaaa-aaaa twice; the record named "
                "desk is kept and the one named laptop is dropped",
                "two paired computers are named desk-2; cccc-cccc-cccc-cccc is called desk-2-2 now",
            }));
  // Forgetting desk now forgets that computer entirely.
  r->roster.remove_by_name("desk");
  for (const auto& p : r->roster.peers) EXPECT_NE(p.id.to_hex(), kHexA);
}

TEST(Roster, LoadRefusesSavesAfterAnUnusableFile) {
  TempFolder tmp;
  put_file(tmp / "peers.toml", "version = 3\n");
  auto loaded = roster::load(tmp / "peers.toml");
  ASSERT_TRUE(loaded.error.has_value());
  EXPECT_EQ(*loaded.error, StoreError(StoreError::TooNew{tmp / "peers.toml"}));
  EXPECT_TRUE(loaded.read.roster.peers.empty());
  auto saveable = loaded.read.roster.check_saveable();
  ASSERT_FALSE(saveable.ok());
  EXPECT_EQ(saveable.error(), *loaded.error);

  auto fine = roster::load(tmp / "none.toml");
  EXPECT_FALSE(fine.error.has_value());
  EXPECT_TRUE(fine.read.roster.check_saveable().ok());
}

TEST(Roster, DamagedFileThatCannotMoveIsAnError) {
  TempFolder tmp;
  put_file(tmp / "peers.toml", "not toml at all");
  put_file(tmp / "peers.toml.bak", "");
  for (int n = 1; n <= 999; ++n) put_file(tmp / ("peers.toml.bak." + std::to_string(n)), "");
  auto loaded = roster::load(tmp / "peers.toml");
  ASSERT_TRUE(loaded.error.has_value());
  EXPECT_EQ(loaded.error->message(),
            (tmp / "peers.toml").string() + ": a thousand backups exist already; clean some up");
  EXPECT_FALSE(loaded.read.roster.check_saveable().ok());
  EXPECT_EQ(file_bytes(tmp / "peers.toml"), "not toml at all");
}

}  // namespace
}  // namespace kr_store
