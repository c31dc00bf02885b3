#include "kr_store/state.hpp"

#include <gtest/gtest.h>

#include "kr_test/temp_folder.hpp"

namespace kr_store {
namespace {

using testing::file_bytes;
using testing::names_in;
using testing::put_file;
using testing::TempFolder;

TEST(State, Reading) {
  struct Case {
    std::string text;
    StateFile want;
  };
  const Case cases[] = {
      {"", StateFile{0, false}},
      {"ring_turned_on = true\n", StateFile{0, true}},
      {"version = 1\nring_turned_on = true\n", StateFile{1, true}},
      {"version = 1\nother = [1, 2]\n[table]\nx = 1\n", StateFile{1, false}},
  };
  for (const auto& c : cases) {
    TempFolder tmp;
    put_file(tmp / "state.toml", c.text);
    auto r = state::read(tmp / "state.toml");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->state, c.want) << c.text;
    EXPECT_FALSE(r->damage.has_value());
    EXPECT_EQ(file_bytes(tmp / "state.toml"), c.text);
  }
}

TEST(State, MissingFileReadsAsDefaultsAndStaysMissing) {
  TempFolder tmp;
  auto r = state::read(tmp / "data" / "state.toml");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->state, StateFile{});
  EXPECT_TRUE(names_in(tmp.path()).empty());
}

TEST(State, TooNewIsLeftAlone) {
  TempFolder tmp;
  put_file(tmp / "state.toml", "version = 2\nring_turned_on = \"yes\"\n");
  auto r = state::read(tmp / "state.toml");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), StoreError(StoreError::TooNew{tmp / "state.toml"}));
  auto noted = state::note_ring_turned_on(tmp / "state.toml");
  ASSERT_FALSE(noted.ok());
  EXPECT_EQ(noted.error(), r.error());
  EXPECT_EQ(file_bytes(tmp / "state.toml"), "version = 2\nring_turned_on = \"yes\"\n");
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"state.toml"});
}

TEST(State, DamagedFileIsMovedAside) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"ring_turned_on = \"yes\"\n",
       "invalid type: string \"yes\", expected a boolean for key `ring_turned_on` at line 1 "
       "column 18"},
      {"version = 1.5\n",
       "invalid type: floating point `1.5`, expected u32 for key `version` at line 1 column 11"},
      {"version = -3\n",
       "invalid value: integer `-3`, expected u32 for key `version` at line 1 column 11"},
      {"ring_turned_on = \n", ""},
  };
  for (const auto& c : cases) {
    TempFolder tmp;
    put_file(tmp / "state.toml.bak", "older");
    put_file(tmp / "state.toml", c.text);
    auto r = state::read(tmp / "state.toml");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->state, StateFile{});
    ASSERT_TRUE(r->damage.has_value());
    EXPECT_EQ(r->damage->backup, tmp / "state.toml.bak.1");
    if (!c.error.empty()) {
      EXPECT_EQ(r->damage->error, c.error);
    }
    EXPECT_NE(r->damage->error.find("at line 1 column"), std::string::npos) << r->damage->error;
    EXPECT_EQ(file_bytes(tmp / "state.toml.bak.1"), c.text);
    EXPECT_EQ(file_bytes(tmp / "state.toml.bak"), "older");
    EXPECT_FALSE(std::filesystem::exists(tmp / "state.toml"));
    EXPECT_EQ(state::damage_note(tmp / "state.toml", *r->damage),
              (tmp / "state.toml").string() + " did not parse (" + r->damage->error +
                  "); it was kept as " + (tmp / "state.toml.bak.1").string());
  }
}

TEST(State, NotingTheRingWritesTwoLines) {
  TempFolder tmp;
  auto file = tmp / "data" / "state.toml";
  ASSERT_TRUE(state::note_ring_turned_on(file).ok());
  const std::string want = "version = 1\nring_turned_on = true\n";
  EXPECT_EQ(file_bytes(file), want);
  auto r = state::read(file);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->state, (StateFile{1, true}));
  ASSERT_TRUE(state::note_ring_turned_on(file).ok());
  EXPECT_EQ(file_bytes(file), want);

  // A damaged file goes aside first; the new file does not depend on it.
  put_file(file, "ring_turned_on = 3\n");
  ASSERT_TRUE(state::note_ring_turned_on(file).ok());
  EXPECT_EQ(file_bytes(file), want);
  EXPECT_EQ(file_bytes(tmp / "data" / "state.toml.bak"), "ring_turned_on = 3\n");
}

TEST(State, ErrorNote) {
  EXPECT_EQ(state::error_note(StoreError::TooNew{"/d/state.toml"}),
            "/d/state.toml is from a newer version of korvane; update korvane rather than "
            "letting it misread the file; what was done once is taken as not done");
}

}  // namespace
}  // namespace kr_store
