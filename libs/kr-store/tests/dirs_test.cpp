#include "kr_store/dirs.hpp"

#include <gtest/gtest.h>

#include <map>

#include "kr_test/temp_folder.hpp"

namespace kr_store {
namespace {

EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Dirs, Resolution) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<Dirs> want;  // none: NoHome
  };
  const Case cases[] = {
      // KORVANE_HOME wins over everything and is used unchanged.
      {{{"KORVANE_HOME", "/k"}, {"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/c"}},
       Dirs{"/k/config", "/k/data", "/k/logs", "/k/run"}},
      {{{"KORVANE_HOME", "rel/k"}}, Dirs{"rel/k/config", "rel/k/data", "rel/k/logs", "rel/k/run"}},
      {{{"HOME", "/home/u"}},
       Dirs{"/home/u/.config/korvane/config", "/home/u/.local/share/korvane/data",
            "/home/u/.local/share/korvane/data/logs", "/home/u/.local/share/korvane/data/run"}},
      {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}},
       Dirs{"/c/korvane/config", "/d/korvane/data", "/d/korvane/data/logs", "/d/korvane/data/run"}},
      // A relative XDG folder is ignored.
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "d"}},
       Dirs{"/home/u/.config/korvane/config", "/home/u/.local/share/korvane/data",
            "/home/u/.local/share/korvane/data/logs", "/home/u/.local/share/korvane/data/run"}},
      // Both XDG folders given: no home folder needed.
      {{{"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}},
       Dirs{"/c/korvane/config", "/d/korvane/data", "/d/korvane/data/logs", "/d/korvane/data/run"}},
      {{}, std::nullopt},
      {{{"HOME", ""}}, std::nullopt},
      {{{"XDG_CONFIG_HOME", "/c"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = Dirs::resolve(env_of(c.env));
    if (c.want) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(got.value(), *c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_NE(got.error().as<StoreError::NoHome>(), nullptr);
    }
  }
}

TEST(Dirs, FixedPathsDoNotTouchTheDisk) {
  testing::TempFolder tmp;
  auto data = tmp / "no" / "such" / "data";
  EXPECT_EQ(Dirs::state_file(data), data / "state.toml");
  EXPECT_EQ(Dirs::log_file(tmp / "logs"), tmp / "logs" / "korvaned.log");
  EXPECT_FALSE(std::filesystem::exists(tmp / "no"));
  EXPECT_TRUE(testing::names_in(tmp.path()).empty());
}

}  // namespace
}  // namespace kr_store
