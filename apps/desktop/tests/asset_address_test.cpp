#include "apps/desktop/src/crash/asset_address.h"

#include <gtest/gtest.h>

#include <string>

namespace velk::desktop {
namespace {

// A script name of `length` characters ending in ".js".
std::string script_name(std::size_t length) {
  std::string name;
  name.append(length - 3, 'a');
  name.append(".js");
  return name;
}

TEST(AssetAddress, Table) {
  const std::string long_name = script_name(97);
  const std::string longest = script_name(96);
  struct Case {
    std::string location;
    std::optional<std::string> address;
  };
  const Case cases[] = {
      {"https://localhost:1420/assets/main-1a2b.js?v=3", "app:///assets/main-1a2b.js"},
      {"assets/worker.mjs", "app:///assets/worker.mjs"},
      {"/assets/a.js", "app:///assets/a.js"},
      {"/assets/.js", "app:///assets/.js"},
      {"app:///assets/x_y.js#frag", "app:///assets/x_y.js"},
      {std::string(kShellAssetOrigin) + "/assets/m.js", "app:///assets/m.js"},
      {"http://localhost/assets/m.js", "app:///assets/m.js"},
      {"http://localhost:99", std::nullopt},
      {"/assets/style.css", std::nullopt},
      {"/assets/sub/x.js", std::nullopt},
      {"/assets/" + long_name, std::nullopt},
      {"/assets/" + longest, "app:///assets/" + longest},
      {"https://example.com/assets/m.js", std::nullopt},
      {"file:///assets/m.js", std::nullopt},
      {"/other/m.js", std::nullopt},
      {"/assets/m$.js", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asset_address(c.location), c.address) << c.location;
  }
}

TEST(AssetAddress, FileNamesOfTheEmbeddedScripts) {
  const auto names = asset_file_names({"/index.html", "/assets/main.js", "//assets/w.mjs", "/assets/s.css"});
  EXPECT_EQ(names, (std::set<std::string>{"main.js", "w.mjs"}));
}

TEST(ReleaseVersion, UpdateRule) {
  struct Case {
    const char* running;
    const char* release;
    bool update;
  };
  const Case cases[] = {
      {"1.4.0", "1.3.9", true},
      {"1.4.0+build.5", "1.4.0+build.6", true},
      {"1.4.0", "1.4.0", false},
      {"1.4.0-rc.1", "1.4.0", true},
      {"1.4.0-rc.1+b", "1.4.0-rc.1+b", false},
  };
  for (const auto& c : cases) {
    const auto a = parse_semantic_version(c.running);
    const auto b = parse_semantic_version(c.release);
    ASSERT_TRUE(a && b) << c.running << " " << c.release;
    EXPECT_EQ(release_is_update(*a, *b), c.update) << c.running << " -> " << c.release;
  }
  for (const char* bad : {"1.4", "1.4.0.1", "01.4.0", "1.4.0-01", "1.4.0-", "1.4.0+", "a.b.c"}) {
    EXPECT_FALSE(parse_semantic_version(bad).has_value()) << bad;
  }
}

TEST(ReleaseVersion, ReleaseTextRule) {
  for (const char* ok : {"0.5.4", "1.2.3-alpha", "1.2.3-beta.2", "1.2.3-rc.10", "123456789.0.0"}) {
    EXPECT_EQ(is_release_version(ok), std::optional<std::string>(ok)) << ok;
  }
  for (const char* bad : {"1.2", "1.2.3.4", "01.2.3", "1.2.3+build", "1.2.3-dev", "1.2.3-rc.01", "1234567890.0.0",
                          "1.2.3-rc.1.2", "", "1.2.3-"}) {
    EXPECT_FALSE(is_release_version(bad).has_value()) << bad;
  }
  EXPECT_EQ(write_visible_reply(true), R"({"visible":true})");
}

}  // namespace
}  // namespace velk::desktop
