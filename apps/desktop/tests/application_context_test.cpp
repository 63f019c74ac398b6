#include "apps/desktop/src/context/application_context.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace velk::desktop {
namespace {

std::filesystem::path interface_folder() { return std::filesystem::path(VELK_TEST_UI_DIR); }

std::string read_source(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sha256_source(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

TEST(ApplicationContext, IdentityAndMainWindow) {
  const auto c = build_application_context({});
  EXPECT_EQ(c.identity.product_name, "VELK");
  EXPECT_EQ(c.identity.main_binary_name, "velk");
  EXPECT_EQ(c.identity.version, "0.5.4");
  EXPECT_EQ(c.identity.identifier, bundle_identifier());
  EXPECT_EQ(c.package.version.major, 0u);
  EXPECT_EQ(c.package.version.minor, 5u);
  EXPECT_EQ(c.package.version.patch, 4u);
  const auto& w = c.main_window;
  EXPECT_EQ(w.label, "main");
  EXPECT_FALSE(w.created_by_shell);
  EXPECT_EQ(w.width, 1180);
  EXPECT_EQ(w.height, 760);
  EXPECT_EQ(w.min_width, 900);
  EXPECT_EQ(w.min_height, 650);
  EXPECT_TRUE(w.hidden_title);
  EXPECT_EQ(w.window_buttons_position, (std::pair<double, double>{26, 30}));
  EXPECT_TRUE(w.transparent);
  // Updates come from the system's packages: no updater entry at all.
  EXPECT_FALSE(c.plugin_configuration.contains("updater"));
}

TEST(ApplicationContext, PolicyKeepsItsDirectiveOrderAndAddsEveryScriptHash) {
  auto c = build_application_context({});
  c.assets.script_hash_sources = {"'sha256-AAA='", "'sha256-BBB='"};
  c.assets.page_hash_sources["/index.html"];
  EXPECT_EQ(page_content_security_policy(c, "/index.html"),
            "default-src 'self'; connect-src 'self'; font-src 'self'; img-src 'self' data:; object-src 'none'; "
            "script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' 'unsafe-inline'; base-uri 'none'; "
            "form-action 'none'; frame-ancestors 'none'");
}

TEST(AssetTable, OneHashPerScriptAndEveryFileRoundTrips) {
  const auto table = embedded_asset_table();
  std::set<std::string> expected_hashes;
  std::size_t files_on_disk = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(interface_folder())) {
    if (!entry.is_regular_file()) continue;
    ++files_on_disk;
    const auto key = "/" + std::filesystem::relative(entry.path(), interface_folder()).generic_string();
    const auto source = read_source(entry.path());
    const auto* asset = table.find(key);
    ASSERT_NE(asset, nullptr) << key;
    const auto bytes = decompress_asset(*asset);
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_EQ(*bytes, source) << key;
    if (entry.path().extension() == ".js") expected_hashes.insert(sha256_source(source));
  }
  EXPECT_EQ(table.files.size(), files_on_disk);
  EXPECT_GE(expected_hashes.size(), 1u);
  EXPECT_EQ(std::set<std::string>(table.script_hash_sources.begin(), table.script_hash_sources.end()),
            expected_hashes);
  EXPECT_EQ(table.script_hash_sources.size(), expected_hashes.size());
  ASSERT_TRUE(table.page_hash_sources.contains("/index.html"));
  EXPECT_TRUE(table.page_hash_sources.at("/index.html").empty());
}

TEST(AssetTable, ACorruptStreamDoesNotDecode) {
  const auto table = embedded_asset_table();
  const auto* asset = table.find("/index.html");
  ASSERT_NE(asset, nullptr);
  std::vector<unsigned char> broken(asset->compressed.begin(), asset->compressed.end());
  broken.resize(broken.size() / 2);
  EXPECT_FALSE(decompress_asset({asset->path, broken, asset->original_size}).has_value());
  EXPECT_FALSE(decompress_asset({asset->path, asset->compressed, asset->original_size + 1}).has_value());
}

struct CapabilityCase {
  const char* operation;
  const char* window;
  ContentOrigin origin;
  bool allowed;
};

TEST(CapabilityTable, ChecksOperationWindowAndOrigin) {
  const auto c = build_application_context({});
  EXPECT_EQ(c.capabilities.size(), 93u);
  EXPECT_EQ(c.capabilities.at("window.toggle_maximize").size(), 2u);
  const CapabilityCase cases[] = {
      {"window.title", "main", ContentOrigin::local, true},
      {"window.start_dragging", "main", ContentOrigin::local, true},
      {"app.version", "main", ContentOrigin::local, true},
      {"window.title", "other", ContentOrigin::local, false},
      {"window.start_dragging", "main-2", ContentOrigin::local, false},
      {"window.title", "main", ContentOrigin::remote, false},
      // Operations that change a window are absent.
      {"window.set_size", "main", ContentOrigin::local, false},
      {"window.set_position", "main", ContentOrigin::local, false},
      {"window.set_title", "main", ContentOrigin::local, false},
      {"window.hide", "main", ContentOrigin::local, false},
      {"window.close", "main", ContentOrigin::local, false},
      // So are dialogs, notifications, opening and updates.
      {"dialog.open", "main", ContentOrigin::local, false},
      {"notification.notify", "main", ContentOrigin::local, false},
      {"opener.open_url", "main", ContentOrigin::local, false},
      {"updater.check", "main", ContentOrigin::local, false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(shell_operation_allowed(c.capabilities, k.operation, k.origin, k.window), k.allowed)
        << k.operation << " from " << k.window;
  }
}

TEST(CapabilityTable, ApplicationCommandsAreNeverLookedUp) {
  EXPECT_FALSE(is_shell_operation("mail_work_board"));
  EXPECT_FALSE(is_shell_operation("security_unlock"));
  EXPECT_FALSE(is_shell_operation("unknown.thing"));
  EXPECT_TRUE(is_shell_operation("window.title"));
  EXPECT_TRUE(is_shell_operation("dialog.open"));
}

}  // namespace
}  // namespace velk::desktop
