/*
 * Checks the embedded shell files from the table outwards: which paths it holds, the script
 * hashes, the policy header built from them, the fallback for unknown paths, and at the end the
 * same answers fetched through a FakeShell. Expected values come from outside the table: hashes
 * are recomputed with OpenSSL, and pages are compared with the files of the source tree. Those
 * comparisons need ELVAST_SOURCE_DIR, or a working directory at the source root. A second, small
 * table, embed_fixture(), holds the line-end and inline-script cases.
 */
#include "config/shell_files.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "shell/fake_shell.h"

namespace elvast {
namespace embedded {
// Declared by hand, so the linked definition must keep this exact namespace and signature.
const EmbeddedFileTable& embed_fixture();
}
namespace {

// Gives the form a policy's script-src takes, single quotes included. A SHA-256 digest is 32
// bytes, which base64 turns into 44 characters and a closing NUL, so 64 bytes are enough; the
// returned size leaves the NUL out.
std::string sha256_source(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char encoded[64];
  int size = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), size) + "'";
}

// Opened as binary so the comparison is byte for byte. A file that cannot be opened reads as empty
// text, so a wrong source folder shows up as a failed comparison with the served page.
std::string source_file(const std::string& relative) {
  const char* root = std::getenv("ELVAST_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/" + relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// EXPECT rather than ASSERT, since ASSERT can only be used in a function returning void. After a
// failure the caller goes on with an empty response.
HttpResponse serve(std::string_view path) {
  auto response = serve_shell_file(shell_file_table(), app_config().security_policy, path);
  EXPECT_TRUE(response.has_value()) << path;
  return response.value_or(HttpResponse{});
}

// The order is compared as well as the names, so a file added to ui/ has to be entered here at its
// sorted place.
TEST(ShellFilesTest, TableHoldsTheShellFilesCompressed) {
  const auto& table = shell_file_table();
  std::vector<std::string_view> paths;
  for (const auto& file : table.files) paths.push_back(file.path);
  EXPECT_EQ(paths, (std::vector<std::string_view>{"/browser.css", "/browser.js", "/destinations.json", "/feed-templates.json",
                                                  "/games.css", "/games.js", "/index.html", "/marketplace.css",
                                                  "/marketplace.js", "/popup.css", "/popup.html", "/popup.js",
                                                  "/session.js"}));
  ASSERT_TRUE(table.compressed);
  const auto* page = table.find("/index.html");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(table.contents(*page).value(), source_file("ui/index.html"));
}

// The chrome's script is bundled at build time, so the policy's hashes must
// be those of the bytes served, not of any source file.
TEST(ShellFilesTest, ScriptHashesAreThoseOfTheServedScripts) {
  // The hashes are gathered in table order, and script_hashes must follow the same order. The
  // bytes are hashed here without changing line ends, which agrees with the embed step only while
  // the built scripts use plain LF.
  const auto& table = shell_file_table();
  std::vector<std::string> expected;
  for (const auto& file : table.files) {
    if (file.path.ends_with(".js")) expected.push_back(sha256_source(table.contents(file).value()));
  }
  EXPECT_EQ(std::vector<std::string>(table.script_hashes.begin(), table.script_hashes.end()), expected);
  // Five .js files in the table plus the inline script make six.
  EXPECT_EQ(table.page_hashes("/index.html").size(), 6u);  // and its one inline script, which sets its layout
}

TEST(ShellFilesTest, PagesCarryThePolicyWithTheScriptHashes) {
  auto index = serve("/index.html");
  auto popup = serve("/popup.html");
  // A generic lambda, so it takes both script_hashes and the result of page_hashes whatever their
  // types. The other directives must come through unchanged and in their order, with script-src
  // staying second.
  const auto policy_with = [](const auto& hashes) {
    std::string script_src = "script-src 'self'";
    for (auto hash : hashes) script_src += " " + std::string(hash);
    return "default-src 'self'; " + script_src +
           "; style-src 'self'; img-src 'self' data:; connect-src ipc: http://ipc.localhost";
  };
  EXPECT_EQ(popup.header("Content-Security-Policy"), policy_with(shell_file_table().script_hashes));
  // The chrome page's own inline script is allowed by its hash, on that page only.
  EXPECT_EQ(index.header("Content-Security-Policy"), policy_with(shell_file_table().page_hashes("/index.html")));
  EXPECT_EQ(index.header("Content-Type"), kHtmlContentType);
  auto script = serve("/browser.js");
  EXPECT_EQ(script.header("Content-Type"), kJavaScriptContentType);
  // An absent header reads as "", so this shows that only the pages, not the scripts, are given a
  // policy.
  EXPECT_EQ(script.header("Content-Security-Policy"), "");
  EXPECT_EQ(serve("/feed-templates.json").header("Content-Type"), kJsonContentType);
  EXPECT_EQ(serve("/popup.css").header("Content-Type"), kCssContentType);
}

TEST(ShellFilesTest, UnknownPathsFallBackToTheChromePage) {
  auto index = serve("/index.html").body;
  // "/index" is found by adding ".html"; "/games" ends at the chrome page although games.css and
  // games.js exist, because there is no games.html.
  for (auto path : {"", "/", "/games", "/no/such/file", "/index"}) {
    EXPECT_EQ(serve(path).body, index) << path;
  }
  // Adding ".html" is tried before the chrome page, the path is percent-decoded ("%2E" is "."),
  // and a slash at the end does not hide a file.
  EXPECT_EQ(serve("/popup").body, serve("/popup.html").body);
  EXPECT_EQ(serve("/popup%2Ehtml").body, serve("/popup.html").body);
  EXPECT_EQ(serve("/browser.js/").body, serve("/browser.js").body);
}

// A policy with no script-src gets one at its end. One that has it keeps its sources and gains
// 'self' after them, even with no hashes to add, and the spacing around ";" is made even.
TEST(ShellFilesTest, PolicyWithoutScriptSourcesGainsOne) {
  EXPECT_EQ(page_security_policy("default-src 'self'", {"'sha256-a'"}),
            "default-src 'self'; script-src 'self' 'sha256-a'");
  EXPECT_EQ(page_security_policy(" script-src https://x ;img-src data:", {}),
            "script-src https://x 'self'; img-src data:");
}

TEST(EmbedStepTest, HashesScriptsWithLineEndsMadeLf) {
  const auto& table = embedded::embed_fixture();
  std::vector<std::string_view> paths;
  for (const auto& file : table.files) paths.push_back(file.path);
  // The hidden .gitattributes is left out; nested paths keep their folders.
  EXPECT_EQ(paths, (std::vector<std::string_view>{"/crlf.js", "/nested/lf.js", "/page.html"}));
  // The CR LF and lone CR file hashes as the LF one does, but is stored as it was.
  ASSERT_EQ(table.script_hashes.size(), 2u);
  // Equal hashes alone could both be wrong, so the next check ties them to the LF text.
  EXPECT_EQ(table.script_hashes[0], table.script_hashes[1]);
  EXPECT_EQ(table.script_hashes[1], sha256_source("let a = 1;\nlet b = 2;\nlet c = 3;\n"));
  EXPECT_EQ(table.contents(*table.find("/crlf.js")).value(), "let a = 1;\r\nlet b = 2;\rlet c = 3;\n");
  // Only the non-empty inline script of the page counts, after the files' hashes.
  auto page = table.page_hashes("/page.html");
  // Two script files and one inline script make three; the check also guards page[2] below.
  ASSERT_EQ(page.size(), 3u);
  EXPECT_EQ(page[2], sha256_source("console.log(1)"));
}

}  // namespace
}  // namespace elvast

namespace elvast {
namespace {

// Takes the whole way through the shell: register the files, open a window, put a webview in it
// and fetch from that webview.
TEST(ShellFilesTest, ShellServesTheFilesUnderItsOwnScheme) {
  shell::FakeShell shell;
  register_shell_files(shell, shell_file_table(), app_config().security_policy);
  ASSERT_TRUE(shell.create_window("main", {}));
  shell::WebViewSettings page;
  page.url = shell::app_page_url("index.html");
  ASSERT_TRUE(shell.create_webview("main", "shell", page));
  shell::SchemeRequest request;
  request.method = "GET";
  // The query and the fragment play no part in finding the file, so this must give plain
  // popup.html.
  request.url = shell::app_page_url("popup.html?nonce=1#top");
  auto popup = shell.fetch("shell", request);
  ASSERT_TRUE(popup.has_value());
  EXPECT_EQ(popup->status, 200);
  EXPECT_EQ(popup->body, source_file("ui/popup.html"));
  EXPECT_NE(popup->header("Content-Security-Policy").find("script-src 'self' 'sha256-"), std::string_view::npos);
  // The bare origin names no file and so gives the chrome page.
  request.url = shell::scheme_origin(shell::kAppScheme);
  EXPECT_EQ(shell.fetch("shell", request)->body, source_file("ui/index.html"));
}

}  // namespace
}  // namespace elvast
