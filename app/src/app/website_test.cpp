/*
 * Checks the website record without a browser: outcomes that would come from the page are built by
 * hand as Json objects or AskErrors. Tables cover the address checks, the step from outcome to
 * session state and the search answers. `account.json` is a real file in a temporary folder, so
 * the tests can see when it is written, kept or deleted. The last test looks at the text of the
 * keys and the request script.
 */
#include "app/website.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/json_file.h"
#include "core/temp_folder.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

class WebsiteTest : public ::testing::Test {
 protected:
  // Builds a record whose `account.json` lies in the fixture's temporary folder, the same file
  // that `remember` writes and `account_file` reads.
  std::shared_ptr<Website> site(std::string_view address, std::optional<std::string> gateway = std::nullopt) {
    auto made = new_website(address, std::move(gateway), temp_.path());
    EXPECT_TRUE(made) << made.error();
    return *made;
  }
  void remember(std::string_view text) { std::ofstream(temp_.path() / "account.json") << text; }
  // A missing file gives nullopt, which lets a case expect deletion in the same field that
  // otherwise holds the exact bytes.
  std::optional<std::string> account_file() const {
    auto bytes = read_file_bytes(temp_.path() / "account.json");
    if (!bytes) return std::nullopt;
    return *bytes;
  }
  TempFolder temp_;
};

TEST_F(WebsiteTest, TellsTheSiteAndItsGatewayFromOtherAddresses) {
  // The gateway is given without a port, so the https gateway address below matches only because
  // new_website adds 443.
  auto hosted = site("https://www.example.test/elvast/", "access.example.test");
  auto local = site("http://127.0.0.1:8443/elvast/");
  const struct {
    const Website* website;
    const char* address;
    bool site;
    bool sign_in;
  } cases[] = {
      {hosted.get(), "https://www.example.test/elvast/#app=chat", true, false},
      {hosted.get(), "https://www.example.test:443/other", true, false},
      {hosted.get(), "https://www.example.test:8443/", false, false},
      {hosted.get(), "http://www.example.test/elvast/", false, false},
      {hosted.get(), "https://access.example.test/cdn-cgi/access/login/x", true, true},
      {hosted.get(), "https://www.example.test/cdn-cgi/access/login?r=1", true, true},
      {hosted.get(), "https://evil.test/cdn-cgi/access/login", false, false},
      {local.get(), "http://127.0.0.1:8443/elvast/", true, false},
      {local.get(), "http://localhost:8443/elvast/", false, false},
      {local.get(), "http://127.0.0.1:9999/elvast/", false, false},
  };
  for (const auto& entry : cases) {
    const auto address = parse_url(entry.address);
    ASSERT_TRUE(address) << entry.address;
    EXPECT_EQ(is_website_address(*entry.website, *address), entry.site) << entry.address;
    EXPECT_EQ(is_access_sign_in_address(*entry.website, *address), entry.sign_in) << entry.address;
  }
  // An address that does not parse gives an error instead of a record.
  EXPECT_FALSE(new_website("not an address", std::nullopt, temp_.path()));
}

TEST_F(WebsiteTest, ASessionCheckSetsTheStateAndKeepsAccountJsonInStep) {
  auto website = site("https://www.example.test/elvast/");
  const std::string remembered = R"({"id":"acct-1","email":"a@example.test"})";
  using State = WebsiteSession::State;
  // The cases come in groups: a full person, a 200 without an email, waiting with and without the
  // site's own message, two forms of sign-out, a server error and the three kinds of AskError. The
  // states that keep the file are offline and unknown, but only offline shows the remembered
  // person in its status.
  const struct {
    AskOutcome outcome;
    State state;
    std::optional<std::string> file_after;  // with a remembered person before
    const char* status_json;
  } cases[] = {
      {Json{{"done", true}, {"status", 200}, {"id", "acct-2"}, {"email", "b@example.test"}}, State::person,
       R"({"id":"acct-2","email":"b@example.test"})", R"({"email":"b@example.test","id":"acct-2","state":"person"})"},
      {Json{{"status", 200}, {"id", "acct-2"}}, State::offline, remembered,
       R"({"email":"a@example.test","id":"acct-1","state":"offline"})"},
      {Json{{"status", 403}, {"waiting", "yes"}, {"error", "Wait for approval."}}, State::waiting, std::nullopt,
       R"({"message":"Wait for approval.","state":"waiting"})"},
      {Json{{"status", 403}, {"waiting", "yes"}}, State::waiting, std::nullopt,
       R"({"message":"Your account is waiting for approval.","state":"waiting"})"},
      {Json{{"status", 401}}, State::signed_out, std::nullopt, R"({"state":"signed-out"})"},
      {Json{{"status", 0}, {"redirected", true}}, State::signed_out, std::nullopt, R"({"state":"signed-out"})"},
      {Json{{"status", 500}}, State::offline, remembered, R"({"email":"a@example.test","id":"acct-1","state":"offline"})"},
      {std::unexpected(AskError{AskError::Kind::sign_in_page, {}}), State::signed_out, std::nullopt,
       R"({"state":"signed-out"})"},
      {std::unexpected(AskError{AskError::Kind::not_on_website, {}}), State::unknown, remembered, R"({"state":"unknown"})"},
      {std::unexpected(AskError{AskError::Kind::message, "The Elvast tab did not answer."}), State::offline, remembered,
       R"({"email":"a@example.test","id":"acct-1","state":"offline"})"},
  };
  for (const auto& entry : cases) {
    // Put back before every case, because earlier ones overwrite or delete the file.
    remember(remembered);
    const WebsiteSession session = settle_session(*website, entry.outcome);
    EXPECT_EQ(session.state, entry.state) << entry.status_json;
    // Compares bytes, so it also fixes the order of the fields, `id` before `email`, and the
    // compact form.
    EXPECT_EQ(account_file(), entry.file_after) << entry.status_json;
    // Reads the state back from the record, which shows that settle_session stored it and did not
    // just return it. Parsed Json is compared, so key order does not matter here.
    EXPECT_EQ(website_status_json(*website), Json::parse(entry.status_json));
  }
}

TEST_F(WebsiteTest, AnAccountFileWithoutBothFieldsRemembersNobody) {
  auto website = site("https://www.example.test/elvast/");
  // The texts fail at different points: the first two are not JSON, the next lacks the email, then
  // the id is a number, and the last is an array instead of an object.
  for (const char* text : {"", "not json", R"({"id":"acct-1"})", R"({"id":1,"email":"a@b"})", "[]"}) {
    remember(text);
    EXPECT_FALSE(read_account_file(*website)) << text;
  }
  // An unknown extra field does not spoil the record.
  remember(R"({"email":"a@example.test","id":"acct-1","extra":true})");
  ASSERT_TRUE(read_account_file(*website));
  EXPECT_EQ(read_account_file(*website)->id, "acct-1");
}

TEST_F(WebsiteTest, SearchAnswersSayWhyNothingIsShown) {
  const Json hits = Json::array({Json{{"id", "r1"}, {"type", "page"}, {"title", "Plan"}, {"snippet", "…"}}});
  // A 200 without a `results` field gives an empty list and no reason, while each failure brings a
  // reason. For an AskError of kind `message` the reason is the error's own text, passed on
  // unchanged.
  const struct {
    AskOutcome outcome;
    const char* expected;
  } cases[] = {
      {Json{{"status", 200}, {"results", hits}}, R"({"results":[{"id":"r1","snippet":"…","title":"Plan","type":"page"}]})"},
      {Json{{"status", 200}}, R"({"results":[]})"},
      {Json{{"status", 403}, {"waiting", "yes"}}, R"({"reason":"Sign in to your workspace to search Memory.","results":[]})"},
      {Json{{"status", 0}, {"redirected", true}}, R"({"reason":"Sign in to your workspace to search Memory.","results":[]})"},
      {Json{{"status", 502}}, R"({"reason":"Memory could not be searched right now.","results":[]})"},
      {std::unexpected(AskError{AskError::Kind::not_on_website, {}}), R"({"reason":"Your workspace is still loading.","results":[]})"},
      {std::unexpected(AskError{AskError::Kind::message, "Elvast did not answer in time."}),
       R"({"reason":"Elvast did not answer in time.","results":[]})"},
  };
  for (const auto& entry : cases) EXPECT_EQ(search_answer(entry.outcome), Json::parse(entry.expected)) << entry.expected;
}

TEST_F(WebsiteTest, EveryAskHasAKeyOfItsOwnAndTheScriptCarriesItsArgumentsAsLiterals) {
  auto website = site("https://www.example.test/elvast/");
  const std::string first = next_answer_key(*website);
  const std::string second = next_answer_key(*website);
  EXPECT_NE(first, second);
  EXPECT_TRUE(first.starts_with("__elvast_app_")) << first;
  // The counter starts at 0 in a new record, so the second key ends in `_1`.
  EXPECT_TRUE(second.ends_with("_1")) << second;
  // This code would end the string and add a statement of its own if it were pasted in unescaped.
  const std::string script = website_request_script(*website, first, "approve", "\"); alert(1); (\"");
  // The origin and the key stand next to each other, in the order of the function's parameters.
  EXPECT_NE(script.find(R"("https://www.example.test","__elvast_app_)"), std::string::npos);
  EXPECT_NE(script.find(R"("\"); alert(1); (\"")"), std::string::npos) << "a code stays one string literal";
}

}  // namespace
}  // namespace elvast
