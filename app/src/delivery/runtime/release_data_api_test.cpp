/*
 * Exercises the record API by handing method, address, query and body straight to
 * route_release_data_api over an in-memory store. Each test starts with one fresh branch, so its
 * ids, counts and revisions come from its own calls alone. Answers to creations and changes are
 * parsed as JSON and their revisions fed into later calls, which makes the order of calls inside a
 * test matter. Refusals are compared as whole errors where the wording counts and by status
 * elsewhere.
 */
#include "delivery/runtime/release_data_api.h"

#include <gtest/gtest.h>

#include <regex>

#include "delivery/runtime/app_data_records.h"
#include "delivery/runtime/test_release_sources.h"

namespace elvast::delivery {
namespace {

class ReleaseDataApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.app_data = data_;
    settings_.data_branch_id = data_->add_branch("p1");
  }

  // Takes the body before the query, while route_release_data_api takes the query first; mixing
  // the two up would still compile.
  std::expected<ReleaseResponse, ApiError> call(std::string_view method, std::string_view rest,
                                                std::string_view body = "", std::string_view query = "") {
    return route_release_data_api(settings_, method, rest, query, body);
  }
  Json created(std::string_view rest, std::string_view body) {
    auto answer = call("POST", rest, body);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().message);
    EXPECT_EQ(answer->status, 201);
    return Json::parse(answer->body.view());
  }

  std::shared_ptr<testing::MemoryAppData> data_ = std::make_shared<testing::MemoryAppData>();
  ReleaseServerSettings settings_;
};

TEST_F(ReleaseDataApiTest, CreatesListsAndCountsRecords) {
  // An empty body still creates a record, under a generated id of 32 lowercase hex digits.
  Json first = created("notes", "");
  EXPECT_TRUE(std::regex_match(first["id"].get<std::string>(), std::regex("[0-9a-f]{32}")));
  for (const char* key : {"revision", "createdAt", "updatedAt"}) EXPECT_TRUE(first.contains(key)) << key;
  Json named = created("notes", R"({"id":"n1","text":"hi"})");
  EXPECT_EQ(named["id"], "n1");
  Json numeric = created("tasks", R"({"id":5})");
  EXPECT_NE(numeric["id"], 5);

  EXPECT_EQ(call("POST", "notes", R"({"id":"n1"})").error(), api_error(409, "A record with this ID exists already."));
  EXPECT_EQ(call("POST", "notes", R"({"id":"a/b"})").error(),
            api_error(400, "Use a collection name and stable record ID."));
  EXPECT_EQ(call("POST", "notes", "{nope").error(), api_error(400, "The request body is not JSON."));
  EXPECT_EQ(call("POST", "notes", "[1]").error(), api_error(400, "A record is a JSON object."));

  // No address and slashes alone both give the counts. The two notes are the generated one and n1,
  // so the refused posts above added nothing.
  for (const char* rest : {"", "///"}) {
    EXPECT_EQ(call("GET", rest)->body, R"({"collections":{"notes":2,"tasks":1}})");
  }
  Json list = Json::parse(call("GET", "notes")->body.view());
  EXPECT_EQ(list["collection"], "notes");
  ASSERT_EQ(list["records"].size(), 2u);
  // A capital letter makes the name invalid, hence 400 and not an empty list.
  EXPECT_EQ(call("GET", "Notes").error(), api_error(400, "Use a valid collection name."));
  EXPECT_EQ(Json::parse(call("GET", "notes/n1")->body.view())["text"], "hi");
  EXPECT_EQ(call("GET", "notes/n2").error(), api_error(404, "That record is not in this collection."));
}

TEST_F(ReleaseDataApiTest, ChangesNeedTheContentRevision) {
  Json record = created("notes", R"({"id":"n1","text":"a","keep":1})");
  const std::int64_t revision = record["revision"];
  // A missing record is reported before a missing revision: n2 gets 404 where n1, also sent
  // without one, gets 428.
  EXPECT_EQ(call("PUT", "notes/n2", "{}").error().status, 404);
  EXPECT_EQ(call("PUT", "notes/n1", R"({"text":"b"})").error(),
            api_error(428, "Send the record's revision with the change."));

  auto patched = call("PATCH", "notes/n1", R"({"text":"b","revision":)" + std::to_string(revision) + "}");
  ASSERT_TRUE(patched) << patched.error().message;
  Json changed = Json::parse(patched->body.view());
  EXPECT_NE(changed["revision"], revision);
  // PATCH replaces the content and does not merge it: "keep" was not sent again, so it is gone,
  // while createdAt survives.
  EXPECT_FALSE(changed.contains("keep"));
  EXPECT_EQ(changed["createdAt"], record["createdAt"]);
  EXPECT_EQ(call("PUT", "notes/n1", "{}", "revision=" + std::to_string(revision)).error().status, 412);

  // The body's revision wins over the query's for a change.
  const std::string current = std::to_string(changed["revision"].get<std::int64_t>());
  auto both = call("PUT", "notes/n1", R"({"revision":)" + current + "}", "revision=1");
  ASSERT_TRUE(both);
  const std::string latest = std::to_string(Json::parse(both->body.view())["revision"].get<std::int64_t>());

  // For a deletion the query's wins.
  EXPECT_EQ(call("DELETE", "notes/n1", R"({"revision":)" + latest + "}", "revision=1").error().status, 412);
  // A deletion's unreadable body counts as naming no revision, so the answer is 428 and not 400.
  EXPECT_EQ(call("DELETE", "notes/n1", "not json").error().status, 428);
  // %2B decodes to a plus sign, so a signed number is accepted, and the unrelated x piece is
  // skipped.
  auto deleted = call("DELETE", "notes/n1", "", "x=1&revision=%2B" + latest);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->status, 204);
  EXPECT_EQ(deleted->content_type, "application/json");
  EXPECT_EQ(deleted->body, "");
  EXPECT_EQ(call("GET", "notes/n1").error().status, 404);
}

TEST_F(ReleaseDataApiTest, MethodsMustFitTheAddress) {
  // POST needs a collection address, PUT and DELETE a record address; each pair breaks that or
  // uses another method.
  for (auto [method, rest] : std::vector<std::pair<const char*, const char*>>{
           {"POST", "notes/n1"}, {"PUT", "notes"}, {"DELETE", "notes"}, {"HEAD", "notes"}, {"OPTIONS", "notes/n1"}}) {
    EXPECT_EQ(call(method, rest, "{}").error(), api_error(405, "The data API takes GET, POST, PUT and DELETE."))
        << method << " " << rest;
  }
  settings_.data_branch_id = "gone";
  EXPECT_EQ(call("GET", "").error(), api_error(404, "That application data branch is not in this Memory."));
}

TEST_F(ReleaseDataApiTest, RecordsAreAtMost64KiB) {
  // {"pad":"…"} is 10 bytes around the text.
  const std::string fits = R"({"pad":")" + std::string(65536 - 10, 'x') + R"("})";
  EXPECT_TRUE(call("POST", "big", fits));
  const std::string over = R"({"pad":")" + std::string(65537 - 10, 'x') + R"("})";
  EXPECT_EQ(call("POST", "big", over).error(), api_error(413, "A record is at most 64 KiB."));
}

TEST(RevisionQuery, TakesTheFirstRevisionPiece) {
  // The value is percent-decoded, so %2D5 becomes -5, and the later 7 is ignored.
  EXPECT_EQ(revision_query("a=1&revision=%2D5&revision=7"), "-5");
  // Without an equals sign the piece counts as absent, not as an empty revision.
  EXPECT_EQ(revision_query("revision&x=1"), std::nullopt);
  EXPECT_EQ(revision_query("Revision=1"), std::nullopt);
}

}  // namespace
}  // namespace elvast::delivery
