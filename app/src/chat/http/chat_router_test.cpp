/*
 * Drives the chat API from end to end: each request goes through serve_chat_api with the service
 * of the ChatRequestTest fixture, and the tests look at status, error text and JSON. A table
 * covers route matching and the order in which checks answer. Separate tests follow the ChatGPT
 * actions to the connection, the revision through rename and delete, and the list through sorting,
 * paging and searching.
 */
#include "chat/http/chat_router.h"

#include <gtest/gtest.h>

#include "chat/http/conversation_list.h"
#include "chat/store/requests/request_test_fixture.h"

namespace elvast::chat {
namespace {

class ChatRouterTest : public ChatRequestTest {
 protected:
  // The path is appended to the host as it stands, so it may carry a query, and special characters
  // must already be percent-encoded.
  HttpResponse call(std::string method, std::string path, std::string body = "",
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
    shell::SchemeRequest request{.method = std::move(method),
                                 .url = "http://memory.localhost" + path,
                                 .headers = std::move(headers),
                                 .body = std::move(body)};
    return serve_chat_api(*service_, request);
  }
  // Json::parse throws on text that is not JSON, so this does not suit the empty body of a 204.
  static Json body_of(const HttpResponse& response) { return Json::parse(response.body); }
};

// All cases run in order against the same conversation. Where several checks could fail, the
// expected message pins down which one answers first.
TEST_F(ChatRouterTest, RoutesByMethodSegmentsAndIdentifierForms) {
  const std::string id = make_conversation(1);
  // A UUID with an upper-case digit. Path ids are accepted in lower case only, so it yields the
  // message for an unknown route and not one about a missing conversation.
  const std::string upper = "00000000-0000-4000-8000-00000000000A";
  struct Case {
    const char* method;
    std::string path;
    std::string body;
    int status;
    const char* error;
  };
  // Some rows form pairs. With `limit` added, the repeated `after` is reported as an unsupported
  // parameter; without it, as a repeat. A job id of the right form gets the handler's message, a
  // malformed one the route's. Broken JSON for `allow` gives 400 before the turn is looked up,
  // while an empty body for `decline` gets as far as the lookup and its 404.
  const Case cases[] = {
      {"GET", "/elvast/api/chat", "", 200, nullptr},
      {"GET", "/elvast/api/chat/", "", 200, nullptr},
      {"GET", "/elvast/api/chat//", "", 200, nullptr},
      {"GET", "/elvast/api/chat//" + id + "/", "", 200, nullptr},
      {"GET", "/elvast/api/chat/" + upper, "", 404, "This local conversation route is not available."},
      {"POST", "/elvast/api/chat/" + id, "", 404, "This local conversation route is not available."},
      {"GET", "/elvast/api/chat/" + id + "/messages", "", 404, "This local conversation route is not available."},
      {"PATCH", "/elvast/api/chat", "", 404, "This local conversation route is not available."},
      {"GET", "/elvast/api/chat?limit=5", "", 400, "Use the supported conversation parameters."},
      {"GET", "/elvast/api/chat/status?limit=5", "", 200, nullptr},
      {"GET", "/elvast/api/chat?after=a&after=b&limit=1", "", 400, "Use the supported conversation parameters."},
      {"GET", "/elvast/api/chat?after=a&after=b", "", 400, "Send after once."},
      {"GET", "/elvast/api/chat/" + id + "?wait=-1", "", 400, "Give wait as a number."},
      {"GET", "/elvast/api/chat/" + id + "?wait=", "", 400, "Give wait as a number."},
      {"GET", "/elvast/api/chat/" + id + "?wait=%2B5", "", 200, nullptr},
      {"POST", "/elvast/api/chat", "{", 400, "The request body is not JSON."},
      {"POST", "/elvast/api/chat/" + id + "/read", R"({"x":1})", 400, "Marking a conversation read takes no fields."},
      {"POST", "/elvast/api/chat/" + id + "/read", "[]", 200, nullptr},
      {"POST", "/elvast/api/chat/" + id + "/read", "", 200, nullptr},
      {"POST", "/elvast/api/chat/" + id + "/pin", "{}", 400, "Say whether the conversation is pinned."},
      {"POST", "/elvast/api/chat/" + id + "/pin", R"({"pinned":1})", 400, "Say whether the conversation is pinned."},
      {"POST", "/elvast/api/chat/" + id + "/pin", R"({"pinned":true,"x":1})", 400,
       "Provide only the supported conversation fields."},
      {"POST", "/elvast/api/chat/providers/chatgpt/select", R"({"accountId":""})", 400, "Choose a ChatGPT account."},
      {"POST", "/elvast/api/chat/providers/chatgpt/select", R"({"accountId":7})", 400, "Choose a saved ChatGPT account."},
      {"POST", "/elvast/api/chat/providers/chatgpt/connect", R"({"other":1})", 400,
       "Choose an account or continue with a new one."},
      {"POST", "/elvast/api/chat/providers/chatgpt/Connect", "{}", 404, "This local conversation route is not available."},
      {"GET", "/elvast/api/chat/" + id + "/jobs", "", 200, nullptr},
      {"GET", "/elvast/api/chat/" + id + "/jobs/job_0000000000000000000000AA", "", 404,
       "That job is not in this conversation."},
      {"GET", "/elvast/api/chat/" + id + "/jobs/job_00000000000000000000000", "", 404,
       "This local conversation route is not available."},
      {"GET", "/elvast/api/chat/" + id + "/jobs/job_000000000000000000000000?after=x", "", 400,
       "Give after as a number."},
      {"GET", "/elvast/api/chat/" + id + "/jobs/job_000000000000000000000000?since=1", "", 400,
       "Use the supported conversation parameters."},
      {"POST", "/elvast/api/chat/" + id + "/jobs/job_000000000000000000000000/pause", "{}", 404,
       "That job is not in this conversation."},
      {"POST", "/elvast/api/chat/" + id + "/jobs", R"({"projectId":"p1","prompt":"x","label":"y"})", 400,
       "Provide id, projectId, kind, prompt, baseReleaseIds and optionally name, model and effort."},
      {"POST", "/elvast/api/chat/" + id + "/work/" + upper + "/allow", "{}", 404,
       "This local conversation route is not available."},
      {"POST", "/elvast/api/chat/" + id + "/work/" + id + "/allow", "{", 400, "The request body is not JSON."},
      {"POST", "/elvast/api/chat/" + id + "/work/" + id + "/decline", "", 404, "That turn is not in your account."},
  };
  for (const auto& c : cases) {
    auto response = call(c.method, c.path, c.body);
    // The loop has one assertion for all rows, so method, path and response body are printed to
    // show which row failed.
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.path << " " << response.body;
    // A null error marks a row that checks the status alone.
    if (c.error) {
      EXPECT_EQ(body_of(response)["error"], c.error) << c.path;
    }
  }
}

// Checks what arrives at the connection, not just the status, by comparing the recorded actions at
// the end.
TEST_F(ChatRouterTest, ChatgptActionsReachTheConnection) {
  chatgpt_->status = Json{{"signedIn", false}};
  EXPECT_EQ(call("POST", "/elvast/api/chat/providers/chatgpt/connect", "").status, 200);
  EXPECT_EQ(call("POST", "/elvast/api/chat/providers/chatgpt/cancel", R"({"accountId":"a"})").status, 200);
  EXPECT_EQ(call("POST", "/elvast/api/chat/providers/chatgpt/select", R"({"accountId":"a"})").status, 200);
  EXPECT_EQ(call("POST", "/elvast/api/chat/providers/chatgpt/disconnect", R"({"accountId":null})").status, 200);
  // An empty part after the colon means no account: connect had an empty body and disconnect sent
  // null. Cancel is recorded without an account although its request named "a", since the router
  // does not pass one on.
  EXPECT_EQ(chatgpt_->actions, (std::vector<std::string>{"connect:", "cancel", "select:a", "disconnect:"}));
}

// Follows one conversation through its revisions: no revision gives 428, an outdated one 412, and
// the current one deletes.
TEST_F(ChatRouterTest, RenameAndDeleteReadTheRevisionFromIfMatch) {
  const std::string id = make_conversation(1);
  const std::string path = "/elvast/api/chat/" + id;
  EXPECT_EQ(call("DELETE", path).status, 428);
  auto revision = body_of(call("GET", path))["conversation"]["revision"].get<std::string>();
  // The header name is in lower case and the value quoted here, while the last delete sends
  // `If-Match` with a bare value; both forms must work.
  auto renamed = call("PUT", path, R"({"title":"New"})", {{"if-match", "\"" + revision + "\""}});
  // An ASSERT, because the steps below need the new revision from this body.
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  // The rename has replaced this revision, so the delete must fail and leave the conversation in
  // place for the next one.
  EXPECT_EQ(call("DELETE", path, "", {{"If-Match", "\"" + revision + "\""}}).status, 412);
  auto current = body_of(renamed)["revision"].get<std::string>();
  auto deleted = call("DELETE", path, "", {{"If-Match", current}});
  EXPECT_EQ(deleted.status, 204);
  EXPECT_EQ(deleted.body, "");
}

TEST_F(ChatRouterTest, ListPutsPinnedFirstThenNewestAndPagesByFifty) {
  // 51 conversations are one more than a page holds. Number 7 gets a title with both LIKE
  // wildcards for the searches below.
  for (int n = 1; n <= 51; ++n) make_conversation(n, n == 7 ? "100% done_x" : "Talk");
  // Equal times leave the id as the deciding sort key, which makes the expected order predictable.
  exec("UPDATE chat_conversations SET updated_at='2026-01-01T00:00:00.000Z'");
  // Number 3 becomes the oldest, so only its pin can put it first.
  exec(fmt::format("UPDATE chat_conversations SET updated_at='2020-01-01T00:00:00.000Z' WHERE id='{}'", uid(3)));
  ASSERT_EQ(call("POST", "/elvast/api/chat/" + uid(3) + "/pin", R"({"pinned":true})").status, 200);
  Json first = body_of(call("GET", "/elvast/api/chat"));
  ASSERT_EQ(first["conversations"].size(), 50u);
  EXPECT_EQ(first["conversations"][0]["id"], uid(3));   // pinned, though oldest
  EXPECT_EQ(first["conversations"][1]["id"], uid(51));  // then by id, descending, at equal times
  // The cursor is the id of the last row shown, and the next request continues after it.
  EXPECT_EQ(first["nextCursor"], first["conversations"][49]["id"]);
  Json second = body_of(call("GET", "/elvast/api/chat?after=" + first["nextCursor"].get<std::string>()));
  // Of 51 conversations 50 were on the first page, so one remains and there is no further cursor.
  EXPECT_EQ(second["conversations"].size(), 1u);
  EXPECT_EQ(second["nextCursor"], nullptr);

  // The text goes into the URL unencoded, so callers write "%25" for a percent sign and "+" for a
  // space.
  auto search = [&](std::string q) { return body_of(call("GET", "/elvast/api/chat?q=" + q))["conversations"]; };
  EXPECT_EQ(search("%25")[0]["id"], uid(7));
  // Were the percent sign not escaped in the pattern, it would match every title and fill the
  // page.
  EXPECT_EQ(search("%25").size(), 1u);
  EXPECT_EQ(search("E_X").size(), 1u);        // "_" matches itself; ASCII case does not matter
  EXPECT_EQ(search("+++").size(), 50u);        // spaces only: no search clause
  EXPECT_EQ(search("ad").size(), 0u);          // nobody named like that takes part yet
  // The two sides of the limit: 201 characters are refused, 200 are accepted.
  EXPECT_EQ(call("GET", "/elvast/api/chat?q=" + std::string(201, 'a')).status, 400);
  EXPECT_EQ(call("GET", "/elvast/api/chat?q=" + std::string(200, 'a')).status, 200);
  // The id is well formed, so the 404 comes from looking up the agent; the cursor on the next line
  // fails on its form and gives 400.
  EXPECT_EQ(call("GET", "/elvast/api/chat?agent=" + uid(999)).status, 404);
  EXPECT_EQ(call("GET", "/elvast/api/chat?after=nope").status, 400);
}

}  // namespace
}  // namespace elvast::chat
