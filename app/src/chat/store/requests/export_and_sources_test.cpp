/*
 * Covers the read side of chat requests: transcript export, paging of Memory sources, checks of
 * prepared context, status and model lists, agent activity and the delegation helpers. The tests
 * build state through the fixture's helpers and fakes, and use direct SQL where a row needs a
 * fixed timestamp or contents the helpers do not set. Many expectations compare complete texts or
 * errors, so changes of wording or spacing show up here.
 */
#include "chat/store/requests/conversation_export.h"

#include "chat/store/requests/agent_activity.h"
#include "chat/models/model_catalog.h"
#include "chat/store/requests/chat_status.h"
#include "chat/store/requests/context_verification.h"
#include "chat/store/requests/delegation.h"
#include "chat/store/requests/request_test_fixture.h"
#include "chat/store/requests/source_records.h"
#include "core/json_reader.h"
#include "memory/reads/context_document.h"
#include "memory/records/record_create.h"
#include "memory/records/record_update.h"

namespace elvast::chat {
namespace {

class ChatReadsTest : public ChatRequestTest {
 protected:
  // Reports a failed creation as a test failure and returns an empty id, so the calling test
  // carries on instead of crashing on a missing value.
  std::string record(std::string title, std::string body = "text") {
    auto made = memory::create_record(memory(), {{"type", "page"}, {"title", title}, {"body", body}}, memory::Actor{});
    EXPECT_TRUE(made) << made.error().message;
    return made ? (*made)["id"].get<std::string>() : "";
  }
};

TEST_F(ChatReadsTest, MarkdownTranscriptAndJsonDocument) {
  auto id = make_conversation(1, "Line\r\nbreak");
  // In the heading, carriage return and line feed each become a space, hence the two spaces;
  // message bodies keep their line breaks, as the next export shows.
  EXPECT_EQ(export_conversation(*service_, id, "markdown").value()["text"], "# Line  break\n\n");
  add_message(id, "person", "me", "Hello\nthere", 10);
  // The two references cover the gaps in stored data: a line break inside a title is flattened to
  // "A B", a null revision prints as nothing, and a null job name falls back to "job". The fixed
  // time T1 makes the whole transcript comparable.
  exec(fmt::format("UPDATE chat_messages SET refs='[{{\"id\":\"r1\",\"title\":\"A\\nB\",\"revision\":null}},"
                   "{{\"type\":\"delivery-job\",\"jobId\":\"j\",\"projectId\":\"p\",\"name\":null}}]', "
                   "created_at='T1' WHERE id='{}'",
                   uid(10)));
  add_message(id, "agent", ada_, "Hi", 11);
  exec(fmt::format("UPDATE chat_messages SET created_at='T2' WHERE id='{}'", uid(11)));
  Json markdown = export_conversation(*service_, id, "markdown").value();
  EXPECT_EQ(markdown["filename"], "conversation-" + id + ".md");
  EXPECT_EQ(markdown["mediaType"], "text/markdown");
  EXPECT_EQ(markdown["text"],
            "# Line  break\n\n## Person · me\nT1\n\nHello\nthere\n\nMemory reference: A B (r1; revision )\n"
            "\nDelivery job: job (j; project p)\n\n## Agent · " + ada_ + "\nT2\n\nHi\n\n");
  Json json = export_conversation(*service_, id, "json").value();
  EXPECT_EQ(json["mediaType"], "application/json");
  std::string text = json["text"];
  // Pins the layout of the JSON text: two-space indentation, the conversation first and no final
  // line break.
  EXPECT_TRUE(text.starts_with("{\n  \"conversation\": {"));
  EXPECT_FALSE(text.ends_with("\n"));
  Json document = read_json(text).value();
  EXPECT_EQ(document["schema"], "elvast.chat/1");
  EXPECT_EQ(document["messages"].size(), 2u);
  EXPECT_FALSE(document["messages"][0].contains("html"));
  EXPECT_EQ(document["participants"][1]["name"], "Ada");
  // Format names are matched exactly, so neither another case nor the file extension is accepted.
  for (auto format : {"JSON", "md", ""}) {
    EXPECT_EQ(export_conversation(*service_, id, format).error(), api_error(400, "Choose JSON or Markdown export."));
  }
  EXPECT_EQ(export_conversation(*service_, uid(9), "json").error().status, 404);
}

TEST_F(ChatReadsTest, SourcesPageThroughRecentRecords) {
  // One record more than a page holds, so the first page is full and the second has a single
  // entry.
  for (int i = 0; i < 51; ++i) record(fmt::format("Page {}", i));
  exec("UPDATE memory_records SET title='' WHERE title='Page 50'");
  auto first = list_source_records(*service_, "").value();
  EXPECT_EQ(first["records"].size(), 50u);
  // The cursor is the offset of the next page written as text; it turns null when no records
  // remain.
  EXPECT_EQ(first["nextCursor"], "50");
  // A cursor that is not a number still gives a full page, and blanks around a number are ignored,
  // but a negative one is refused.
  EXPECT_EQ(list_source_records(*service_, "abc").value()["records"].size(), 50u);
  auto second = list_source_records(*service_, " 50 ").value();
  ASSERT_EQ(second["records"].size(), 1u);
  EXPECT_EQ(second["nextCursor"], nullptr);
  EXPECT_EQ(list_source_records(*service_, "-1").error(), api_error(400, "Use a page size from 1 to 200."));
  EXPECT_EQ(source_record_json({{"id", "x"}, {"title", ""}}),
            (Json{{"id", "x"}, {"type", nullptr}, {"title", "Memory record"}, {"revision", nullptr}}));
}

TEST_F(ChatReadsTest, PreparedSourcesMustStillMatchMemory) {
  // The saved source carries the revisions read now, while the body is v1; the update to v2
  // further down is what makes it stale.
  auto id = record("Notes", "v1");
  Json document = memory().read([&](DbConnection& c) { return memory::read_document_for_context(memory(), c, id); }).value();
  Json source = {{"status", "supplied"}, {"recordId", id}, {"revision", document["revision"]},
                 {"revisions", document["revisions"]}};
  const Json reader = {{"personality", {{"access", {{"memory", "read"}}}}}};
  Json manifest = {{"sources", {source}}};
  EXPECT_TRUE(verify_prepared_context(memory(), manifest, reader));
  // Access matters only once a supplied source is present: an agent without any Memory permission
  // passes when there is nothing to check.
  EXPECT_TRUE(verify_prepared_context(memory(), Json::object(), Json::object()));
  // Only the exact status "supplied" triggers checking, so these entries pass with neither a
  // record id nor access.
  EXPECT_TRUE(verify_prepared_context(memory(), {{"sources", {{{"status", "unavailable"}}, {{"status", "Supplied"}}}}}, Json::object()));
  EXPECT_EQ(verify_prepared_context(memory(), manifest, Json::object()).error(),
            api_error(403, "This agent's Canvas no longer allows Memory sources."));
  // The entry without an id stands before a good one, so a valid source later in the list cannot
  // hide it.
  Json missing_id = {{"sources", {{{"status", "supplied"}}, source}}};
  EXPECT_EQ(verify_prepared_context(memory(), missing_id, reader).error(),
            api_error(409, "A saved source has no record identity."));
  // The update needs the record's current revision, taken from the table itself. The assertion on
  // the update matters, because the stale check below proves nothing if the body never changed.
  auto revision = memory().read([&](DbConnection& c) {
    return query_text_column(c, "SELECT revision FROM memory_records WHERE id=?1", id).value().front();
  });
  ASSERT_TRUE(memory::update_record(memory(), id, {{"body", "v2"}}, revision, memory::Actor{}));
  // Sources nested under request.references are checked as well as those in the top-level list.
  Json in_request = {{"request", {{"references", {source}}}}};
  EXPECT_EQ(verify_prepared_context(memory(), in_request, reader).error().status, 409);
}

TEST_F(ChatReadsTest, StatusAndModelList) {
  Json status = chat_status(*service_);
  EXPECT_EQ(status["delivery"], true);
  EXPECT_EQ(status["runner"], (Json{{"alive", false}, {"pid", nullptr}}));
  EXPECT_EQ(status["limits"]["messageBytes"], 65536);
  EXPECT_EQ(status["connector"]["found"], false);
  auto id = make_conversation(1);
  // t1 ran on ChatGPT and t2 names no provider; both then get the same usage, so the reported
  // gpt-x can come only from t2.
  add_turn("t1", id, "replied", R"({"model":{"provider":"chatgpt"}})");
  add_turn("t2", id, "replied");
  // Gives both turns the same time as the job below, setting up the tie that the rate limit check
  // resolves.
  exec(R"(UPDATE chat_turns SET usage='{"model":"gpt-x","rateLimit":{"status":"ok"}}', updated_at='2026-02-01T00:00:00.000Z')");
  delivery_->jobs["j"] = DeliveryJob{.id = "j", .model = "claude-y", .usage = {{"rateLimit", {{"status", "slow"}}}},
                                     .updated_at = "2026-02-01T00:00:00.000Z"};
  chatgpt_->status = Json{{"id", "chatgpt"}, {"signedIn", true}};
  // A failing ChatGPT list must not fail the whole answer: the built-in and reported models
  // remain, and the message is passed on in chatgptModelError.
  chatgpt_->model_list = std::unexpected(api_error(502, "ChatGPT could not complete this request. Try again or sign in again."));
  Json models = list_models(*service_).value();
  std::vector<std::string> reported;
  for (const auto& m : models["models"]) {
    if (m["source"] == "reported") reported.push_back(m["id"]);
  }
  EXPECT_EQ(reported, (std::vector<std::string>{"claude-y", "gpt-x"}));  // the ChatGPT turn's report is left out of t1
  EXPECT_EQ(models["models"].size(), 12u);  // after the ten built-in models
  EXPECT_EQ(models["providers"][0]["limits"]["status"], "ok");  // a turn beats a job of the same time
  EXPECT_EQ(models["default"], kDefaultModelNote);
  EXPECT_EQ(models["providers"].back()["id"], "chatgpt");
  EXPECT_EQ(models["chatgptModelError"], "ChatGPT could not complete this request. Try again or sign in again.");
  chatgpt_->model_list = Json::array({{{"id", "gpt-5"}}});
  EXPECT_EQ(list_models(*service_).value()["models"].back()["id"], "gpt-5");
  EXPECT_TRUE(find_chatgpt_model(*service_, "gpt-5"));
  // Model ids are compared with case, unlike project names.
  EXPECT_FALSE(find_chatgpt_model(*service_, "GPT-5"));
}

TEST_F(ChatReadsTest, AgentActivityCountsConversationsOnce) {
  // 25 conversations exceed the 20 that the recent list shows, so the count must come from the
  // full set.
  for (int i = 1; i <= 25; ++i) {
    auto id = make_conversation(i);
    add_message(id, "agent", ada_, "hi", 100 + i);
    // The first conversation is tied to Ada by a message, by this row and by the turn added below.
    // The total must still be 25, not 26 or 27.
    if (i == 1) exec(fmt::format("INSERT INTO chat_agents VALUES('{}', '{}')", id, ada_));
  }
  add_turn("t", uid(1), "replied", "{}", "reply", "2026-01-01T00:00:00.000Z", ada_);
  // The given document's own keys survive, while its placeholder "chat" value is replaced by the
  // activity.
  Json activity = agent_chat_activity(*service_, ada_, {{"kind", "agent"}, {"chat", 1}}).value();
  EXPECT_EQ(activity["kind"], "agent");
  EXPECT_EQ(activity["chat"]["conversations"]["count"], 25);
  EXPECT_EQ(activity["chat"]["conversations"]["recent"].size(), 20u);
  EXPECT_EQ(activity["chat"]["turns"].size(), 1u);
  Json none = agent_chat_activity(*service_, bo_, Json::object()).value();
  EXPECT_EQ(none["chat"]["conversations"]["count"], 0);
  EXPECT_TRUE(none["chat"]["jobs"].empty());
}

TEST_F(ChatReadsTest, DelegationHelpers) {
  delivery_->projects["1"] = {{"id", "p1"}, {"name", "Shop"}, {"releases", {{{"name", "v1"}}, {{"name", "v2"}}}}};
  delivery_->projects["2"] = {{"id", "SHOP"}, {"name", "Other"}};
  // A numeric id makes the entry unusable: it is neither offered nor found by its name, which
  // leaves two projects.
  delivery_->projects["3"] = {{"id", 3}, {"name", "No id"}};
  auto found = matching_projects(*service_, "SHOP");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, "p1");  // a name matching ignoring case wins over a later id
  // Ids must match exactly, so "P1" does not find p1 even though names ignore case.
  EXPECT_FALSE(matching_projects(*service_, "P1"));
  EXPECT_FALSE(matching_projects(*service_, "No id"));
  EXPECT_EQ(projects_for_chat(*service_).size(), 2u);
  // A wrongly shaped answer gives no value, whereas an empty release array is a valid result and
  // must stay distinguishable from it.
  EXPECT_FALSE(project_releases(Json::array()));
  EXPECT_FALSE(project_releases({{"releases", Json::object()}}));
  EXPECT_EQ(project_releases({{"releases", Json::array()}}), Json::array());
  ChatTurn turn{.agent_id = "a", .agent_name = "Ada"};
  Json delegation = delegation_json(turn, "Shop 2", agent_identity(turn));
  EXPECT_EQ(delegation.size(), 7u);
  EXPECT_EQ(delegation["grants"][1], "the programs the grant names");
}

}  // namespace
}  // namespace elvast::chat
