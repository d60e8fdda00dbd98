/*
 * Runs the HTTPS client against loopback TLS servers and checks both what it returns and what it
 * put on the wire. A typical test queues canned answers in a server, builds a client that trusts
 * that server's certificate, sends a request and then reads back the recorded request text. Canned
 * answers are used in order, so a redirect that is followed takes the next one in the list. The
 * last test covers the refusals: an untrusted certificate, a plain http address and unreadable
 * certificate text.
 */
#include "hosted/https_client.h"

#include <gtest/gtest.h>

#include "hosted/test_tls_server.h"

namespace elvast {
namespace {

using testing::http_answer;
using testing::TestTlsServer;

// The server signs its own certificate, so the client is told to trust exactly that one. With the
// default of 0 redirects a 3xx comes back as the answer itself. If the client cannot be created,
// value() throws and the test fails there.
HttpsClient client_for(const TestTlsServer& server, long redirects = 0) {
  HttpsSettings settings;
  settings.total_limit = std::chrono::seconds(10);
  settings.max_redirects = redirects;
  settings.trusted_certificate_pem = server.certificate_pem();
  return HttpsClient::create(settings).value();
}

TEST(HttpsClient, EveryStatusIsAnAnswerAndBodiesAreCutAtTheLimit) {
  TestTlsServer server({http_answer(404, "", "not here"), http_answer(200, "", std::string(100, 'b'))});
  const HttpsClient client = client_for(server);
  auto missing = client.fetch({"GET", server.origin() + "/a", {{"Accept", "application/json"}}, {}}, 1000);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "not here");
  // The second answer has 100 bytes against a limit of 99. That still counts as an answer: the
  // status is kept, the flag is set and the body comes back empty, not as the first 99 bytes.
  auto long_body = client.fetch({"GET", server.origin() + "/b", {}, {}}, 99);
  ASSERT_TRUE(long_body);
  EXPECT_EQ(long_body->status, 200);
  EXPECT_TRUE(long_body->body_too_long);
  EXPECT_EQ(long_body->body, "");
  EXPECT_NE(server.requests()[0].find("Accept: application/json"), std::string::npos);
}

TEST(HttpsClient, PostsTheBodyAsGiven) {
  TestTlsServer server({http_answer(201, "", "{}")});
  auto answer = client_for(server).fetch(
      {"POST", server.origin() + "/start", {{"Content-Type", "application/json"}}, std::string(R"({"a":1})")}, 100);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 201);
  const std::string request = server.requests().at(0);
  EXPECT_TRUE(request.starts_with("POST /start HTTP/1.1")) << request;
  EXPECT_TRUE(request.ends_with("\r\n\r\n{\"a\":1}")) << request;
  // libcurl gives a POST this form type when no other is set, so finding it would mean the
  // caller's JSON type was not the only one sent.
  EXPECT_EQ(request.find("x-www-form-urlencoded"), std::string::npos);
}

TEST(HttpsClient, RedirectsAreFollowedOnlyWhenAllowed) {
  TestTlsServer server({http_answer(302, "Location: /next\r\n", ""), http_answer(200, "", "arrived")});
  // With a limit of 0 the second canned answer stays unused; the 302 is what the caller gets.
  auto not_followed = client_for(server).fetch({"GET", server.origin() + "/first", {}, {}}, 100);
  ASSERT_TRUE(not_followed);
  EXPECT_EQ(not_followed->status, 302);

  TestTlsServer again({http_answer(302, "Location: /next\r\n", ""), http_answer(200, "", "arrived")});
  auto followed = client_for(again, 3).fetch({"GET", again.origin() + "/first", {}, {}}, 100);
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "arrived");
}

TEST(HttpsClient, ARedirectToAnotherOriginCarriesNoneOfTheRequestsHeaders) {
  TestTlsServer elsewhere({http_answer(200, "", "pack")});
  TestTlsServer server({http_answer(302, "Location: /moved\r\n", ""),
                        http_answer(307, "Location: " + elsewhere.origin() + "/cdn/pack\r\n", "")});
  HttpsSettings settings;
  settings.total_limit = std::chrono::seconds(10);
  settings.max_redirects = 3;
  // Each server has its own self-signed certificate. Both PEM blocks are joined here, as the
  // second hop would otherwise fail in the TLS handshake before any header could be checked.
  settings.trusted_certificate_pem = server.certificate_pem() + elsewhere.certificate_pem();
  const HeaderList account{{"Authorization", "Bearer secret-token"}, {"X-Elvast-Account", "acct-1"}};
  auto answer = HttpsClient::create(settings).value().fetch({"GET", server.origin() + "/pack", account, {}}, 100);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "pack");
  // The same origin's second address still gets them; the other origin none.
  for (const std::string& request : server.requests()) {
    EXPECT_NE(request.find("Authorization: Bearer secret-token"), std::string::npos) << request;
    EXPECT_NE(request.find("X-Elvast-Account: acct-1"), std::string::npos) << request;
  }
  const std::string moved = elsewhere.requests().at(0);
  EXPECT_TRUE(moved.starts_with("GET /cdn/pack HTTP/1.1")) << moved;
  EXPECT_EQ(moved.find("secret-token"), std::string::npos) << moved;
  EXPECT_EQ(moved.find("acct-1"), std::string::npos) << moved;
}

TEST(HttpsClient, RedirectsEndAtTheLimitAndASeeOtherIsAskedWithAGet) {
  const std::string again = http_answer(302, "Location: /again\r\n", "");
  // Four answers for a limit of 3: the first request plus three followed redirects makes four
  // requests, and the redirect in the fourth answer is the one refused.
  TestTlsServer looping({again, again, again, again});
  auto looped = client_for(looping, 3).fetch({"GET", looping.origin() + "/a", {}, {}}, 100);
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error(), "Maximum (3) redirects followed");
  EXPECT_EQ(looping.requests().size(), 4u);

  TestTlsServer posted({http_answer(303, "Location: /done\r\n", ""), http_answer(200, "", "done")});
  auto answer = client_for(posted, 3).fetch(
      {"POST", posted.origin() + "/start", {{"Content-Type", "application/json"}}, std::string("{}")}, 100);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "done");
  // Index 1 is the request made after the 303. Ending in the blank line shows that the POST body
  // was dropped along with its content type.
  const std::string next = posted.requests().at(1);
  EXPECT_TRUE(next.starts_with("GET /done HTTP/1.1")) << next;
  EXPECT_EQ(next.find("Content-Type"), std::string::npos) << next;
  EXPECT_TRUE(next.ends_with("\r\n\r\n")) << next;
}

TEST(HttpsClient, StreamsALargeBodyInChunks) {
  std::string body;
  // The letters repeat every 26 bytes, so a lost or swapped chunk shows up in the comparison. At
  // 4096 bytes a read, 300000 bytes take at least 74 reads.
  for (int i = 0; i < 300000; ++i) body.push_back(static_cast<char>('a' + i % 26));
  TestTlsServer server({http_answer(200, "", body)});
  auto download = client_for(server).open({"GET", server.origin() + "/pack", {}, {}});
  ASSERT_TRUE(download) << download.error();
  EXPECT_EQ((*download)->status(), 200);
  std::string received;
  char buffer[4096];
  for (;;) {
    auto count = (*download)->read(buffer);
    ASSERT_TRUE(count) << count.error();
    // A count of 0 marks the end of the body; a failure arrives as an error instead and ends the
    // test above.
    if (*count == 0) break;
    received.append(buffer, *count);
  }
  EXPECT_EQ(received, body);
}

TEST(HttpsClient, AServerThatIsNotTrustedGivesNoAnswer) {
  TestTlsServer server({http_answer(200, "", "")});
  TestTlsServer other({http_answer(200, "", "")});
  HttpsSettings settings;
  settings.trusted_certificate_pem = other.certificate_pem();
  auto answer = HttpsClient::create(settings)->fetch({"GET", server.origin() + "/", {}, {}}, 100);
  EXPECT_FALSE(answer);
  auto plain = client_for(server).fetch({"GET", "http://127.0.0.1:1/", {}, {}}, 100);
  EXPECT_FALSE(plain);
  HttpsSettings junk;
  junk.trusted_certificate_pem = "not a certificate";
  EXPECT_FALSE(HttpsClient::create(junk));
}

}  // namespace
}  // namespace elvast
