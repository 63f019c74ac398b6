// The host tool that embeds the interface: one script hash per ".js" file,
// none for anything else, every file under its request path.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>

#include "test-support/src/temp_dir.h"

namespace velk::desktop {
namespace {

using velk::testing::TempDir;
using velk::testing::read_file;
using velk::testing::write_file;

std::string hash_source(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

int run_tool(const std::filesystem::path& folder, const std::filesystem::path& out) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(VELK_TEST_EMBED_TOOL, VELK_TEST_EMBED_TOOL, folder.c_str(), out.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Undoes the tool's octal escapes in a string literal.
std::string unescape(const std::string& literal) {
  std::string out;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] == '\\' && i + 3 < literal.size()) {
      out.push_back(static_cast<char>(std::stoi(literal.substr(i + 1, 3), nullptr, 8)));
      i += 3;
    } else {
      out.push_back(literal[i]);
    }
  }
  return out;
}

std::multiset<std::string> captured(const std::string& text, const std::regex& pattern) {
  std::multiset<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
    out.insert(unescape((*it)[1].str()));
  }
  return out;
}

TEST(EmbedAssetsTool, HashesScriptsOnlyAndKeysEveryFileByItsPath) {
  TempDir dir;
  const auto ui = dir.path() / "ui";
  std::filesystem::create_directories(ui / "assets" / "sub");
  write_file(ui / "index.html", "<!doctype html>");
  write_file(ui / "assets" / "main-1.js", "console.log('a');");
  write_file(ui / "assets" / "sub" / "w.js", "postMessage(1);");
  write_file(ui / "assets" / "style.css", "body{}");
  write_file(ui / "assets" / "module.mjs", "export {};");
  write_file(ui / ".hidden", "editor file");
  const auto out = dir.path() / "embedded.cpp";
  ASSERT_EQ(run_tool(ui, out), 0);
  const auto text = read_file(out);

  EXPECT_EQ(captured(text, std::regex(R"re(script_hash_sources\.emplace_back\("([^"]*)"\))re")),
            (std::multiset<std::string>{hash_source("console.log('a');"), hash_source("postMessage(1);")}));
  EXPECT_EQ(captured(text, std::regex(R"re(files\.push_back\(\{"([^"]*)")re")),
            (std::multiset<std::string>{"/assets/main-1.js", "/assets/module.mjs", "/assets/style.css",
                                        "/assets/sub/w.js", "/index.html"}));
  EXPECT_EQ(captured(text, std::regex(R"re(page_hash_sources\["([^"]*)"\])re")),
            (std::multiset<std::string>{"/index.html"}));

  // Unchanged input leaves the output untouched (no rebuild).
  const auto before = std::filesystem::last_write_time(out);
  ASSERT_EQ(run_tool(ui, out), 0);
  EXPECT_EQ(std::filesystem::last_write_time(out), before);
  EXPECT_NE(run_tool(dir.path() / "missing", dir.path() / "x.cpp"), 0);
}

}  // namespace
}  // namespace velk::desktop
