/*
 * Runs the hosted client against a local TLS server that plays back scripted answers, then checks
 * both what the client returns and the raw requests the server received. Each test lists its
 * answers in the order the calls will use them. Together they cover how session statuses become
 * errors, how the Memory calls pass statuses through, and what happens without a sign-in.
 */
#include "memory/sync/workspace_client.h"

#include <gtest/gtest.h>

#include "hosted/test_tls_server.h"

namespace elvast::memory {
namespace {

using elvast::testing::http_answer;
using elvast::testing::TestTlsServer;

// One flag drives both the sign-in headers and the account callback, so the two cannot disagree
// within a test.
std::shared_ptr<WorkspaceClient> client_for(const TestTlsServer& server, bool signed_in = true) {
  SignInHeaders sign_in = [signed_in]() -> std::expected<HeaderList, std::string> {
    if (!signed_in) return std::unexpected("nobody");
    return HeaderList{{"Authorization", "Bearer t"}, {"X-Elvast-Account", "acct"}};
  };
  auto transport = WorkspaceTransport::create(server.origin(), std::move(sign_in), server.certificate_pem()).value();
  return make_hosted_workspace_client(transport, [signed_in]() -> std::optional<std::string> {
    return signed_in ? std::optional<std::string>("acct") : std::nullopt;
  });
}

TEST(WorkspaceClient, TheSessionAnswerBecomesTheSessionOrItsSentence) {
  struct Case {
    std::string answer;
    ApiError error;
  };
  const Case cases[] = {
      {http_answer(401, "", ""), api_error(401, "Sign in to your workspace in an Elvast tab first.")},
      {http_answer(403, "", R"({"error":""})"), api_error(403, "")},
      {http_answer(403, "", R"({"error":5})"), api_error(403, "Your account is waiting for approval.")},
      {http_answer(500, "", ""), api_error(500, "The workspace did not answer.")},
      {http_answer(502, "", R"({"error":"Down for repairs."})"), api_error(502, "Down for repairs.")},
  };
  for (const Case& c : cases) {
    TestTlsServer server({c.answer});
    const auto session = client_for(server)->session();
    ASSERT_FALSE(session) << c.answer;
    EXPECT_EQ(session.error(), c.error) << c.answer;
  }
  TestTlsServer server({http_answer(200, "", R"({"id":"acct","email":"a@x"})")});
  EXPECT_EQ(client_for(server)->session().value(), Json({{"email", "a@x"}, {"id", "acct"}}));
  // The space after the path ends the request target, so the match also proves that nothing was
  // appended to it.
  EXPECT_NE(server.requests().at(0).find("GET /elvast/client/api/session "), std::string::npos);
}

TEST(WorkspaceClient, RequestsCarryOnlyWhatTheyNeedAndEveryStatusIsAnAnswer) {
  TestTlsServer server({http_answer(404, "", ""), http_answer(200, "", "not json"), http_answer(201, "", R"({"id":7})")});
  auto client = client_for(server);
  const WorkspaceAnswer missing = client->request_json("GET", "records/x", std::nullopt, std::nullopt).value();
  EXPECT_EQ(missing.status, 404);
  // An empty body reads as an empty object, so callers can look up members without a special case.
  EXPECT_EQ(missing.value, Json::object());
  const WorkspaceAnswer unreadable = client->request_json("PUT", "records/x", Json{{"b", 1}}, "rev-1").value();
  // The body is not JSON, yet the call still succeeds: the value is replaced by an error object
  // and judging it is left to the caller.
  EXPECT_EQ(unreadable.value, Json({{"error", "The workspace sent an unreadable answer."}}));
  EXPECT_EQ(client->upload_blob("My file (1).pdf", "application/pdf", "%PDF").value().value, Json({{"id", 7}}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[0].find("GET /elvast/client/api/memory/records/x "), std::string::npos);
  // A request without a body must not announce a content type.
  EXPECT_EQ(requests[0].find("Content-Type"), std::string::npos);
  EXPECT_NE(requests[0].find("Accept: application/json"), std::string::npos);
  EXPECT_NE(requests[1].find("If-Match: rev-1"), std::string::npos);
  EXPECT_NE(requests[1].find("Content-Type: application/json"), std::string::npos);
  EXPECT_NE(requests[2].find("POST /elvast/client/api/memory/blobs?name=My%20file%20%281%29.pdf&type=application%2Fpdf "),
            std::string::npos);
}

TEST(WorkspaceClient, NobodySignedInSendsNothing) {
  TestTlsServer server({http_answer(200, "", "{}")});
  auto client = client_for(server, false);
  EXPECT_FALSE(client->account());
  EXPECT_EQ(client->session().error().status, 401);
  // Downloads have no sign-in sentence of their own, so this one comes from the transport and must
  // pass through unreworded; only a 503 with the unreachable wording is changed.
  EXPECT_EQ(client->download_content("x").error(), api_error(401, "Sign in to your workspace in an Elvast tab first."));
  // The scripted answer stays unused: both calls failed before anything reached the server.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace elvast::memory
