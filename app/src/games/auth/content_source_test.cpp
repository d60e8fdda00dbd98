/*
 * Runs the content source against a local TLS server that plays back prepared answers and records
 * the requests it receives. An account with fixed headers takes the place of the real sign-in, so
 * the tests can check the exact paths and headers sent, and the sentence each failure becomes.
 * Answers are used up in order, so the calls in a test must follow the order of its list.
 */
#include "games/auth/content_source.h"

#include <gtest/gtest.h>

#include "hosted/test_tls_server.h"

namespace elvast {
namespace {

using testing::http_answer;
using testing::TestTlsServer;

// An account that is signed in, or refuses downloads with a sentence.
class FixedAccount final : public AccountSource {
 public:
  explicit FixedAccount(bool signed_in) : signed_in_(signed_in) {}
  AccountStatus account_status() const override { return {}; }
  std::expected<HeaderList, std::string> content_request_headers() const override {
    if (!signed_in_) return std::unexpected("Sign in to Elvast on this computer to download new packs.");
    return HeaderList{{"Authorization", "Bearer tok"}, {"X-Elvast-Account", "acct"}};
  }

 private:
  bool signed_in_;
};

// Trusts the test server through its own certificate. The path in the address shows that request
// paths are appended to it, not put in its place.
std::shared_ptr<ContentSource> source_for(const TestTlsServer& server, bool signed_in = true) {
  auto source = ContentSource::open(server.origin() + "/elvast/client/api/", std::make_shared<FixedAccount>(signed_in),
                                    server.certificate_pem());
  EXPECT_TRUE(source) << source.error();
  return *source;
}

const std::string kEnvelope = R"({"manifest":"bQ==","key":"00","signature":"cw=="})";

TEST(ContentSource, TheAddressMustEndWithASlash) {
  const auto account = std::make_shared<FixedAccount>(true);
  EXPECT_TRUE(ContentSource::open("https://example.test/elvast/client/api/", account, std::nullopt));
  // One address per rule: no final slash, the wrong scheme, and a 7-character text that ends with
  // a slash but is too short for the prefix.
  for (const char* address : {"https://example.test/elvast/client/api", "http://example.test/", "https:/"}) {
    EXPECT_EQ(ContentSource::open(address, account, std::nullopt).error(),
              "The content address must start with https:// and end with /.");
  }
}

TEST(ContentSource, FetchesTheLatestEnvelopeAndThePackWithTheAccountsHeaders) {
  TestTlsServer server({http_answer(200, "", kEnvelope), http_answer(200, "", "PACKBYTES")});
  const auto source = source_for(server);
  auto envelope = source->fetch_latest_envelope("room");
  ASSERT_TRUE(envelope) << envelope.error();
  EXPECT_EQ(envelope->key, "00");
  pack::Manifest manifest;
  manifest.version = 12;
  manifest.file = "r12.pck";
  auto download = source->open_pack_download("room", manifest);
  ASSERT_TRUE(download) << download.error();
  char buffer[64];
  // The 9 bytes of "PACKBYTES", read through the download, show that the body was left for the
  // caller.
  EXPECT_EQ((*download)->read(buffer).value(), 9u);
  const auto requests = server.requests();
  EXPECT_TRUE(requests[0].starts_with("GET /elvast/client/api/games/room/latest HTTP/1.1")) << requests[0];
  EXPECT_TRUE(requests[1].starts_with("GET /elvast/client/api/games/room/12/r12.pck HTTP/1.1")) << requests[1];
  for (const auto& request : requests) {
    // Matches both headers as one run of text, so their order and adjacency count too.
    EXPECT_NE(request.find("Authorization: Bearer tok\r\nX-Elvast-Account: acct\r\n"), std::string::npos) << request;
  }
}

TEST(ContentSource, WithoutASignInNothingIsSent) {
  // An answer is ready, so the empty request list below comes from the refusal and not from a
  // server with nothing to say.
  TestTlsServer server({http_answer(200, "", kEnvelope)});
  EXPECT_EQ(source_for(server, false)->fetch_latest_envelope("room").error(),
            "Sign in to Elvast on this computer to download new packs.");
  EXPECT_TRUE(server.requests().empty());
}

TEST(ContentSource, FailedAnswersBecomeSentences) {
  // 410 has no sentence of its own and takes the general one. The 65537 spaces are one byte over
  // the limit, and the last body lacks the key and signature.
  TestTlsServer server({http_answer(404, "", ""), http_answer(410, "", ""), http_answer(403, "", ""), http_answer(401, "", ""),
                        http_answer(200, "", std::string(65537, ' ')), http_answer(200, "", R"({"manifest":"bQ=="})")});
  const auto source = source_for(server);
  EXPECT_EQ(source->fetch_latest_envelope("room").error(), "No pack is published for this game.");
  EXPECT_EQ(source->fetch_latest_envelope("room").error(), "The content server answered 410.");
  EXPECT_EQ(source->fetch_latest_envelope("room").error(), "Elvast did not accept this sign-in for downloads.");
  EXPECT_EQ(source->fetch_latest_envelope("room").error(), "Elvast did not accept this sign-in for downloads.");
  // Only the start is compared; a failed read and an overlong answer share it.
  EXPECT_TRUE(source->fetch_latest_envelope("room").error().starts_with("Could not read the pack manifest ("));
  EXPECT_EQ(source->fetch_latest_envelope("room").error(), "The content server sent an unreadable manifest.");
}

TEST(ContentSource, AServerThatCannotBeReached) {
  TestTlsServer server({http_answer(200, "", "")});
  // Nothing is expected to listen on port 1, so connecting fails. The server only lends its
  // certificate.
  auto source = ContentSource::open("https://127.0.0.1:1/", std::make_shared<FixedAccount>(true), server.certificate_pem());
  EXPECT_TRUE((*source)->fetch_latest_envelope("room").error().starts_with("Could not reach the content server ("));
}

}  // namespace
}  // namespace elvast
