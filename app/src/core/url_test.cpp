#include "core/url.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "core/form_urlencoded.h"
#include "core/json_reader.h"
#include "core/json_writer.h"

namespace elvast {
namespace {

using namespace std::literals;

constexpr std::optional<std::string_view> kNone;  // no base; or: not a URL

struct UrlCase {
  std::string_view input;
  std::optional<std::string_view> base;
  std::optional<std::string_view> href;  // none: the input is not a URL
  std::optional<std::string_view> origin;
};

// Each expectation was taken from a browser engine's URL object; the node test
// below compares every part against it again whenever node is installed.
const UrlCase kCases[] = {
    {"HTTP://EXAMPLE.com:80/a/./b/../c"sv, kNone, "http://example.com/a/c"sv, "http://example.com"sv},
    {"http://example.com"sv, kNone, "http://example.com/"sv, "http://example.com"sv},
    {"https://example.com:443/"sv, kNone, "https://example.com/"sv, "https://example.com"sv},
    {"https://example.com:8443"sv, kNone, "https://example.com:8443/"sv, "https://example.com:8443"sv},
    {"http://example.com:0080/"sv, kNone, "http://example.com/"sv, "http://example.com"sv},
    {"http://example.com:65536/"sv, kNone, kNone, kNone},
    {"http://example.com:8x/"sv, kNone, kNone, kNone},
    {"http:\\\\example.com\\a\\b"sv, kNone, "http://example.com/a/b"sv, "http://example.com"sv},
    {"  http://exa\tm\nple.com/p\ra\t  "sv, kNone, "http://example.com/pa"sv, "http://example.com"sv},
    {"http://%65xample.%63om/"sv, kNone, "http://example.com/"sv, "http://example.com"sv},
    {"http://ex%2500ample.com/"sv, kNone, kNone, kNone},
    {"http://0x7f.1/"sv, kNone, "http://127.0.0.1/"sv, "http://127.0.0.1"sv},
    {"http://127.1/"sv, kNone, "http://127.0.0.1/"sv, "http://127.0.0.1"sv},
    {"http://0177.0.0.1/"sv, kNone, "http://127.0.0.1/"sv, "http://127.0.0.1"sv},
    {"http://4294967295/"sv, kNone, "http://255.255.255.255/"sv, "http://255.255.255.255"sv},
    {"http://4294967296/"sv, kNone, kNone, kNone},
    {"http://1.2.3.4.5/"sv, kNone, kNone, kNone},
    {"http://1.2.3.09/"sv, kNone, kNone, kNone},
    {"http://foo.09/"sv, kNone, kNone, kNone},
    {"http://foo.0x/"sv, kNone, kNone, kNone},
    {"http://example.com./"sv, kNone, "http://example.com./"sv, "http://example.com."sv},
    {"http://[::1]:8080"sv, kNone, "http://[::1]:8080/"sv, "http://[::1]:8080"sv},
    {"http://[::1]:80/"sv, kNone, "http://[::1]/"sv, "http://[::1]"sv},
    {"http://[0:0:0:0:0:0:0:1]/"sv, kNone, "http://[::1]/"sv, "http://[::1]"sv},
    {"http://[1:0:0:2::3:0]/"sv, kNone, "http://[1::2:0:0:3:0]/"sv, "http://[1::2:0:0:3:0]"sv},
    {"http://[::ffff:192.168.0.1]/"sv, kNone, "http://[::ffff:c0a8:1]/"sv, "http://[::ffff:c0a8:1]"sv},
    {"http://[FEDC:BA98::7654:3210]/"sv, kNone, "http://[fedc:ba98::7654:3210]/"sv, "http://[fedc:ba98::7654:3210]"sv},
    {"http://[::1/"sv, kNone, kNone, kNone},
    {"http://[1:2:3:4:5:6:7:8:9]/"sv, kNone, kNone, kNone},
    {"http://[::1.2.3]/"sv, kNone, kNone, kNone},
    {"http://Bücher.example/"sv, kNone, "http://xn--bcher-kva.example/"sv, "http://xn--bcher-kva.example"sv},
    {"http://xn--bcher-kva.example/"sv, kNone, "http://xn--bcher-kva.example/"sv, "http://xn--bcher-kva.example"sv},
    {"https://faß.de/"sv, kNone, "https://xn--fa-hia.de/"sv, "https://xn--fa-hia.de"sv},
    // ASCII labels that are not valid Punycode fail as in the standard's own
    // test data (an "xn--" label that decodes to nothing or to ASCII alone).
    {"http://xn--a.com/"sv, kNone, kNone, kNone},
    {"http://xn--/"sv, kNone, kNone, kNone},
    {"http://xn--a/"sv, kNone, kNone, kNone},
    {"http://a.xn--/"sv, kNone, kNone, kNone},
    {"http://a‍b.com/"sv, kNone, kNone, kNone},
    {"http://ＥＸＡＭＰＬＥ．ｃｏｍ/"sv, kNone, "http://example.com/"sv, "http://example.com"sv},
    {"http://exa mple.com/"sv, kNone, kNone, kNone},
    {"http://exa<mple.com/"sv, kNone, kNone, kNone},
    {"http://a%25b.com/"sv, kNone, kNone, kNone},
    {"http:///"sv, kNone, kNone, kNone},
    {"http://"sv, kNone, kNone, kNone},
    {"http://@example.com/"sv, kNone, "http://example.com/"sv, "http://example.com"sv},
    {"http://user@/"sv, kNone, kNone, kNone},
    {"https://user:pa ss@host/"sv, kNone, "https://user:pa%20ss@host/"sv, "https://host"sv},
    {"https://us@er:p:w@host/"sv, kNone, "https://us%40er:p%3Aw@host/"sv, "https://host"sv},
    {"https://user:@host/"sv, kNone, "https://user@host/"sv, "https://host"sv},
    {"https://:pw@host/"sv, kNone, "https://:pw@host/"sv, "https://host"sv},
    {"http://h/a b/ü/%2e/./%2E%2e/c?d e#f g"sv, kNone, "http://h/a%20b/c?d%20e#f%20g"sv, "http://h"sv},
    {"http://h/a/.."sv, kNone, "http://h/"sv, "http://h"sv},
    {"http://h/a/%2e"sv, kNone, "http://h/a/"sv, "http://h"sv},
    {"http://h/?a'b\"c"sv, kNone, "http://h/?a%27b%22c"sv, "http://h"sv},
    {"sc://h/?a'b"sv, kNone, "sc://h/?a'b"sv, "null"sv},
    {"http://h/p{x}`y`^z|"sv, kNone, "http://h/p%7Bx%7D%60y%60^z|"sv, "http://h"sv},
    {"http://h#frag`<>"sv, kNone, "http://h/#frag%60%3C%3E"sv, "http://h"sv},
    {"http://h/?"sv, kNone, "http://h/?"sv, "http://h"sv},
    {"http://h/#"sv, kNone, "http://h/#"sv, "http://h"sv},
    {"javascript:alert(1)"sv, kNone, "javascript:alert(1)"sv, "null"sv},
    {"JavaScript:alert(1)"sv, kNone, "javascript:alert(1)"sv, "null"sv},
    {"data:text/html,x"sv, kNone, "data:text/html,x"sv, "null"sv},
    {"data:text/html,<b>ü</b>"sv, kNone, "data:text/html,<b>%C3%BC</b>"sv, "null"sv},
    {"blob:https://a.example/uuid"sv, kNone, "blob:https://a.example/uuid"sv, "https://a.example"sv},
    {"blob:data:x"sv, kNone, "blob:data:x"sv, "null"sv},
    {"file:///etc/passwd"sv, kNone, "file:///etc/passwd"sv, "null"sv},
    {"file://localhost/etc"sv, kNone, "file:///etc"sv, "null"sv},
    {"file:///C|/x/../../y"sv, kNone, "file:///C:/y"sv, "null"sv},
    {"file://server/share"sv, kNone, "file://server/share"sv, "null"sv},
    {"ftp://localhost/"sv, kNone, "ftp://localhost/"sv, "ftp://localhost"sv},
    {"ws://h:80/"sv, kNone, "ws://h/"sv, "ws://h"sv},
    {"wss://h:443/"sv, kNone, "wss://h/"sv, "wss://h"sv},
    {"mailto:someone@example.com"sv, kNone, "mailto:someone@example.com"sv, "null"sv},
    {"sc://ñ.example/x"sv, kNone, "sc://%C3%B1.example/x"sv, "null"sv},
    {"sc://[::1]/"sv, kNone, "sc://[::1]/"sv, "null"sv},
    {"sc://a b/"sv, kNone, kNone, kNone},
    {"sc://h:99999/"sv, kNone, kNone, kNone},
    {"sc://h/a/../b"sv, kNone, "sc://h/b"sv, "null"sv},
    {"sc:/a/../b"sv, kNone, "sc:/b"sv, "null"sv},
    {"sc://@h"sv, kNone, "sc://h"sv, "null"sv},
    {"sc:"sv, kNone, "sc:"sv, "null"sv},
    {"example.com"sv, kNone, kNone, kNone},
    {"//example.com/"sv, kNone, kNone, kNone},
    {""sv, kNone, kNone, kNone},
    {"1http://h/"sv, kNone, kNone, kNone},
    {"http://localhost:5173/app?x=1"sv, kNone, "http://localhost:5173/app?x=1"sv, "http://localhost:5173"sv},
    {"http://LOCALHOST/"sv, kNone, "http://localhost/"sv, "http://localhost"sv},
    {"http://127.0.0.1:8080"sv, kNone, "http://127.0.0.1:8080/"sv, "http://127.0.0.1:8080"sv},
    {"http://192.168.1.10/"sv, kNone, "http://192.168.1.10/"sv, "http://192.168.1.10"sv},
    {"../d?q#f"sv, "http://h/a/b/c"sv, "http://h/a/d?q#f"sv, "http://h"sv},
    {"/x"sv, "http://h:81/a"sv, "http://h:81/x"sv, "http://h:81"sv},
    {"//other/x"sv, "https://h/a"sv, "https://other/x"sv, "https://other"sv},
    {"?q"sv, "http://h/a/b?old#f"sv, "http://h/a/b?q"sv, "http://h"sv},
    {"#g"sv, "http://h/a/b?old#f"sv, "http://h/a/b?old#g"sv, "http://h"sv},
    {"\\\\x\\y"sv, "http://h/a"sv, "http://x/y"sv, "http://x"sv},
    {""sv, "http://h/a?b#c"sv, "http://h/a?b"sv, "http://h"sv},
    {"#x"sv, "javascript:alert(1)"sv, "javascript:alert(1)#x"sv, "null"sv},
    {"x"sv, "javascript:alert(1)"sv, kNone, kNone},
    {"d:/y"sv, "file:///C:/a/b"sv, "d:/y"sv, "null"sv},
    // An empty reference is its file base again, not the base with one more segment.
    {""sv, "file:///a/b?q"sv, "file:///a/b?q"sv, "null"sv},
    {"\t"sv, "file:"sv, "file:///"sv, "null"sv},
    {"/z"sv, "file:///C:/a/b"sv, "file:///C:/z"sv, "null"sv},
    {"http:x"sv, "http://h/a/b"sv, "http://h/a/x"sv, "http://h"sv},
    {"https:x"sv, "http://h/a/b"sv, "https://x/"sv, "https://x"sv},
    {"http://h\0x/"sv, kNone, kNone, kNone},
    {"http://h/\0"sv, kNone, "http://h/"sv, "http://h"sv},
    {"http://a..b/"sv, kNone, "http://a..b/"sv, "http://a..b"sv},
    {"http://-x.example/"sv, kNone, "http://-x.example/"sv, "http://-x.example"sv},
    {"http://ab--c.example/"sv, kNone, "http://ab--c.example/"sv, "http://ab--c.example"sv},
    {"http://%C2%AD/"sv, kNone, kNone, kNone},
    {"http://­hello.com/"sv, kNone, "http://hello.com/"sv, "http://hello.com"sv},
    {"http://XN--BCHER-KVA.example/"sv, kNone, "http://xn--bcher-kva.example/"sv, "http://xn--bcher-kva.example"sv},
    {"http://☃.net/"sv, kNone, "http://xn--n3h.net/"sv, "http://xn--n3h.net"sv},
    {"http://a。b.com/"sv, kNone, "http://a.b.com/"sv, "http://a.b.com"sv},
    {"http://אב.example/"sv, kNone, "http://xn--4dbc.example/"sv, "http://xn--4dbc.example"sv},
    {"http://a.\u05D0b/"sv, kNone, kNone, kNone},
    {"http://\u0300a.com/"sv, kNone, kNone, kNone},
    {"http://0x100.0.0.1/"sv, kNone, kNone, kNone},
    {"http://1.2.3.4./"sv, kNone, "http://1.2.3.4/"sv, "http://1.2.3.4"sv},
    {"http://%30%78%37%66.1/"sv, kNone, "http://127.0.0.1/"sv, "http://127.0.0.1"sv},
    {"http://[::127.0.0.1]/"sv, kNone, "http://[::7f00:1]/"sv, "http://[::7f00:1]"sv},
    {"http://[1:2:3:4:5:6:7::]/"sv, kNone, "http://[1:2:3:4:5:6:7:0]/"sv, "http://[1:2:3:4:5:6:7:0]"sv},
    {"http://[:1]/"sv, kNone, kNone, kNone},
    {"http://[fe80::1%25eth0]/"sv, kNone, kNone, kNone},
    {"http://h:/"sv, kNone, "http://h/"sv, "http://h"sv},
    {"http://h:00000000000000000000080/"sv, kNone, "http://h/"sv, "http://h"sv},
    {"http://ab\\cd/x"sv, kNone, "http://ab/cd/x"sv, "http://ab"sv},
    {"sc://a\\b/x"sv, kNone, kNone, kNone},
    {"sc://%/x"sv, kNone, "sc://%/x"sv, "null"sv},
    {"file:c:\\x\\..\\y"sv, kNone, "file:///c:/y"sv, "null"sv},
    {"file://localhost"sv, kNone, "file:///"sv, "null"sv},
    {"http://h/%zz%GG/%%/"sv, kNone, "http://h/%zz%GG/%%/"sv, "http://h"sv},
    {"http://h/a/b/../../../../c"sv, kNone, "http://h/c"sv, "http://h"sv},
    {"http://h/.%2e/"sv, kNone, "http://h/"sv, "http://h"sv},
    {"web+demo:/.//not-a-host/"sv, kNone, "web+demo:/.//not-a-host/"sv, "null"sv},
    {"sc:/..//x"sv, kNone, "sc:/.//x"sv, "null"sv},
};

std::optional<Url> parse_case(const UrlCase& test) {
  if (!test.base) return parse_url(test.input);
  auto base = parse_url(*test.base);
  if (!base) return std::nullopt;
  return parse_url(test.input, &*base);
}

TEST(ParseUrl, HrefAndOriginOfEachCase) {
  for (const auto& test : kCases) {
    auto url = parse_case(test);
    SCOPED_TRACE(::testing::Message() << "input " << test.input << " base " << test.base.value_or("(none)"));
    if (!test.href) {
      EXPECT_FALSE(url) << url->href();
      continue;
    }
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), *test.href);
    EXPECT_EQ(url->origin(), *test.origin);
    // Writing out and reading again changes nothing.
    auto again = parse_url(url->href());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->href(), url->href());
  }
}

TEST(ParseUrl, Parts) {
  auto url = parse_url("HTTPS://us%65r:pa ss@Bücher.Example:8443/a/../b c?x=1&y='#top");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "us%65r");
  EXPECT_EQ(url->password, "pa%20ss");
  EXPECT_EQ(url->host, "xn--bcher-kva.example");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, (std::vector<std::string>{"b%20c"}));
  EXPECT_EQ(url->query, "x=1&y=%27");
  EXPECT_EQ(url->fragment, "top");
  EXPECT_EQ(url->host_and_port(), "xn--bcher-kva.example:8443");

  auto script = parse_url("javascript:alert(1)");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->opaque_path, "alert(1)");
  EXPECT_EQ(script->host, std::nullopt);
  EXPECT_FALSE(parse_url("http://\xFF.example/"));  // not UTF-8
}

// Runs node's URL over the same table and compares every part.
class NodeUrl : public ::testing::Test {
 protected:
  static std::optional<std::filesystem::path> find_node() {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest = path;
    while (!rest.empty()) {
      auto colon = rest.find(':');
      std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / "node";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return std::nullopt;
  }

  void SetUp() override {
    node_ = find_node();
    if (!node_) GTEST_SKIP() << "node is not on PATH";
    char pattern[] = "/tmp/elvast-url-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }

  void TearDown() override {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  // Writes the script and its input, runs node, and reads its one JSON answer.
  Json run_node(std::string_view script, const Json& input) {
    std::ofstream(folder_ / "script.js") << script;
    std::ofstream(folder_ / "input.json") << write_json(input).value();
    std::string command = node_->string() + " " + (folder_ / "script.js").string() + " " +
                          (folder_ / "input.json").string();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return nullptr;
    std::string output;
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
    ::pclose(pipe);
    auto value = read_json(output);
    return value ? *value : Json(nullptr);
  }

  std::optional<std::filesystem::path> node_;
  std::filesystem::path folder_;
};

// The script that lists Node's answers; the fuzz build's Node check runs it too.
std::string url_script() {
  const char* root = std::getenv("ELVAST_SOURCE_DIR");
  std::ifstream in(std::filesystem::path(root ? root : ".") / "app/src/core/testdata/url_node.js");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(NodeUrl, EveryPartMatches) {
  Json input = Json::array();
  for (const auto& test : kCases) {
    input.push_back({std::string(test.input), test.base ? Json(std::string(*test.base)) : Json(nullptr)});
  }
  const std::string script = url_script();
  ASSERT_FALSE(script.empty()) << "app/src/core/testdata/url_node.js is not found below ELVAST_SOURCE_DIR";
  Json answers = run_node(script, input);
  ASSERT_TRUE(answers.is_array());
  ASSERT_EQ(answers.size(), std::size(kCases));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const auto& test = kCases[i];
    SCOPED_TRACE(::testing::Message() << "input " << test.input << " base " << test.base.value_or("(none)"));
    auto url = parse_case(test);
    const Json& expected = answers[i];
    if (expected.is_null()) {
      EXPECT_FALSE(url) << url->href();
      continue;
    }
    ASSERT_TRUE(url);
    Json ours = {{"href", url->href()},         {"origin", url->origin()},      {"protocol", url->protocol()},
                 {"username", url->username},   {"password", url->password},    {"host", url->host_and_port()},
                 {"hostname", url->hostname()}, {"port", url->port_text()},     {"pathname", url->pathname()},
                 {"search", url->search()},     {"hash", url->hash()}};
    EXPECT_EQ(ours, expected);
  }
}

constexpr std::string_view kFormScript = R"(
const { texts, lists } = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
console.log(JSON.stringify({
  parsed: texts.map((t) => [...new URLSearchParams(t)]),
  written: lists.map((pairs) => new URLSearchParams(pairs).toString()),
}));
)";

TEST_F(NodeUrl, FormPairsMatch) {
  // No leading "?": node's URLSearchParams drops one, the form reader does not.
  const std::string texts[] = {"a=1&b=2", "a+b=c%20d&&=x&y", "%zz=%4&%=%%41", "%FF=%C3%28&%C3%BC=\xE2\x82\xAC",
                               "k=v=w&+=+", "a=%2B%26%3D"};
  const FormPairs lists[] = {{{"a b", "c&d=e"}, {"\xC3\xBC", "*-._~!'()"}}, {{"", ""}, {"q", "1+1% /?#[]@$,;:"}}};
  Json input = {{"texts", texts}, {"lists", Json::array()}};
  for (const auto& pairs : lists) input["lists"].push_back(pairs);
  Json answer = run_node(kFormScript, input);
  ASSERT_TRUE(answer.is_object());
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    EXPECT_EQ(Json(parse_form_urlencoded(texts[i])), answer["parsed"][i]) << texts[i];
  }
  for (std::size_t i = 0; i < std::size(lists); ++i) {
    EXPECT_EQ(serialize_form_urlencoded(lists[i]), answer["written"][i].get<std::string>());
  }
}

}  // namespace
}  // namespace elvast
