/*
 * Exercises the workspace transport end to end against a test TLS server that is given its answers
 * beforehand and exposes the raw requests it received. Most tests build a transport that trusts
 * just that server's certificate, send through it, then check both the returned value and the
 * recorded text. The recorded requests matter as much as the answers: they show the order of
 * headers, that a redirect caused no second request, and that a refused request never arrived.
 * JSON reading is checked on its own with handmade answers.
 */
#include "hosted/workspace_transport.h"

#include <gtest/gtest.h>

#include "hosted/test_tls_server.h"

namespace elvast {
namespace {

using testing::http_answer;
using testing::TestTlsServer;

// The order of the two headers matters: the header test expects them on the wire in this sequence,
// ahead of the transport's own.
SignInHeaders signed_in() {
  return [] { return HeaderList{{"Authorization", "Bearer token-1"}, {"X-Elvast-Account", "acc-1"}}; };
}

std::shared_ptr<WorkspaceTransport> transport_for(const TestTlsServer& server, SignInHeaders sign_in = signed_in()) {
  auto transport = WorkspaceTransport::create(server.origin(), std::move(sign_in), server.certificate_pem());
  EXPECT_TRUE(transport) << transport.error();
  return *transport;
}

// None, one and three trailing slashes must give the same site, so a client API path can be
// appended without doubling the slash.
TEST(WorkspaceTransport, SiteLosesEveryTrailingSlash) {
  for (auto origin : {"https://site.example", "https://site.example/", "https://site.example///"}) {
    auto transport = WorkspaceTransport::create(origin, signed_in(), std::nullopt);
    ASSERT_TRUE(transport);
    EXPECT_EQ((*transport)->site(), "https://site.example");
  }
}

// Only the fixed prefix is compared, because the text after it comes from the certificate error.
TEST(WorkspaceTransport, RefusesATestCertificateThatIsNotPem) {
  auto transport = WorkspaceTransport::create("https://127.0.0.1:1", signed_in(), std::string("not a certificate"));
  ASSERT_FALSE(transport);
  EXPECT_TRUE(transport.error().starts_with("Fixture certificate: ")) << transport.error();
}

TEST(WorkspaceTransport, SendsTheSignInAndHeadersInOrder) {
  TestTlsServer server({http_answer(200, "X-Trace: 7\r\n", R"({"ok": true})")});
  auto transport = transport_for(server);
  auto answer = transport->send({.method = "PUT",
                                 .address = server.origin() + "/elvast/client/api/memory/records/1",
                                 .body = std::string(R"({"title":"A"})"),
                                 .content_type = std::string("application/json"),
                                 .if_match = std::string("\"r3\"")});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 200);
  // The server wrote "X-Trace"; asking in lower case shows that header lookup ignores case.
  EXPECT_EQ(answer->header("x-trace"), "7");
  EXPECT_EQ(read_workspace_answer(*answer).value, Json({{"ok", true}}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& request = requests[0];
  EXPECT_TRUE(request.starts_with("PUT /elvast/client/api/memory/records/1 HTTP/1.1\r\n")) << request;
  // Gives the offset of a header line in the raw request, so a smaller number means an earlier
  // header. The closing \r\n in each pattern makes the value match up to its end.
  const auto at = [&](std::string_view line) { return request.find(line); };
  ASSERT_NE(at("Authorization: Bearer token-1\r\n"), std::string::npos) << request;
  EXPECT_LT(at("Authorization: Bearer token-1\r\n"), at("X-Elvast-Account: acc-1\r\n"));
  EXPECT_LT(at("X-Elvast-Account: acc-1\r\n"), at("Accept: application/json\r\n"));
  EXPECT_LT(at("Accept: application/json\r\n"), at("Content-Type: application/json\r\n"));
  EXPECT_LT(at("Content-Type: application/json\r\n"), at("If-Match: \"r3\"\r\n"));
  // The blank line ends the headers, and the body must follow byte for byte with nothing after it.
  EXPECT_TRUE(request.ends_with("\r\n\r\n{\"title\":\"A\"}")) << request;
}

// The four answers are used up in the order listed, one for each call of get.
TEST(WorkspaceTransport, EveryStatusIsAnAnswerAndRedirectsAreNotFollowed) {
  TestTlsServer server({http_answer(302, "Location: /elsewhere\r\n", ""), http_answer(401, "", R"({"error":"no"})"),
                        http_answer(500, "", "not json"), http_answer(200, "", " \r\n\t ")});
  auto transport = transport_for(server);
  const auto get = [&] { return transport->send({.method = "GET", .address = server.origin() + "/elvast/client/api/session"}); };

  auto redirect = get();
  ASSERT_TRUE(redirect) << redirect.error().message;
  EXPECT_EQ(redirect->status, 302);
  // A followed redirect would have asked for /elsewhere and raised this count to 2.
  EXPECT_EQ(server.requests().size(), 1u);

  // A 401 sent by the site is an ordinary answer with its own body, unlike the 401 error that send
  // makes itself when there is no sign-in.
  auto refused = get();
  ASSERT_TRUE(refused);
  EXPECT_EQ(read_workspace_answer(*refused).status, 401);
  EXPECT_EQ(read_workspace_answer(*refused).value, Json({{"error", "no"}}));

  // The unreadable body changes the value only; the status 500 is kept for the caller.
  auto broken = read_workspace_answer(*get());
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.value, Json({{"error", "The workspace sent an unreadable answer."}}));

  EXPECT_EQ(read_workspace_answer(*get()).value, Json::object());
  // A GET carries no body and none of the client library's own content headers.
  EXPECT_EQ(server.requests().back().find("Content-"), std::string::npos) << server.requests().back();
}

// The reason "waiting" given by the callback does not reach the caller, who gets the fixed 401
// sentence instead.
TEST(WorkspaceTransport, WithoutSignInNothingLeavesTheComputer) {
  TestTlsServer server({http_answer(200, "", "{}")});
  auto transport = transport_for(server, [] { return std::expected<HeaderList, std::string>(std::unexpected("waiting")); });
  auto answer = transport->send({.method = "POST", .address = server.origin() + "/x", .body = std::string("{}")});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), api_error(401, "Sign in to your workspace in an Elvast tab first."));
  EXPECT_TRUE(server.requests().empty());
}

TEST(WorkspaceTransport, FailuresToBuildOrReach) {
  TestTlsServer server({http_answer(200, "", "{}")});
  auto transport = transport_for(server);
  const auto failure = [&](WorkspaceRequest request) {
    auto answer = transport->send(request);
    EXPECT_FALSE(answer);
    // A request that unexpectedly succeeds yields a default error, so the caller's check of status
    // and message has something to look at. EXPECT is used because ASSERT cannot stand in a lambda
    // that returns a value.
    return answer ? ApiError{} : answer.error();
  };
  const auto built = [](const ApiError& e) { return e.status == 503 && e.message.starts_with("The workspace request could not be built ("); };
  const auto reached = [](const ApiError& e) { return e.status == 503 && e.message.starts_with("The workspace could not be reached ("); };

  // A method may not contain a space, an address must parse, and a line break in If-Match would
  // otherwise start a header line of its own.
  EXPECT_TRUE(built(failure({.method = "GE T", .address = server.origin() + "/x"})));
  EXPECT_TRUE(built(failure({.method = "GET", .address = "::not an address"})));
  EXPECT_TRUE(built(failure({.method = "GET", .address = server.origin() + "/x", .if_match = std::string("a\r\nX: y")})));
  // Plain http is never spoken, and a server with another certificate is refused.
  EXPECT_TRUE(reached(failure({.method = "GET", .address = "http://127.0.0.1:1/x"})));
  TestTlsServer stranger({http_answer(200, "", "{}")});
  auto wrong = failure({.method = "GET", .address = stranger.origin() + "/x"});
  EXPECT_TRUE(reached(wrong)) << wrong.message;
  // Covers all five attempts above, including the two malformed ones that named this server's
  // address.
  EXPECT_TRUE(server.requests().empty());
}

TEST(WorkspaceTransport, ReadsAtMost64MiBOfUtf8) {
  // The limit is 64 << 20 = 67,108,864 bytes, so this body is one byte too long and must read as
  // {} rather than as the unreadable answer.
  HttpResponse answer{.status = 200, .headers = {}, .body = std::string(kWorkspaceAnswerTextLimit + 1, ' ')};
  answer.body.replace(0, 2, "{}");
  EXPECT_EQ(read_workspace_answer(answer).value, Json::object());
  // The byte 0xFF occurs nowhere in valid UTF-8; such a body reads as empty, not as the error
  // object.
  answer.body = "\"\xff\"";
  EXPECT_EQ(read_workspace_answer(answer).value, Json::object());
  answer.body = "[1, 2]";
  EXPECT_EQ(read_workspace_answer(answer).value, Json::array({1, 2}));
}

}  // namespace
}  // namespace elvast
