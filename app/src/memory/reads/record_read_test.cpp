/*
 * Runs reads of single records against a real store and compares the JSON they answer: the
 * resolved tree, paths, links and origins, and the refusals of the stricter read for context.
 * Records are made through the fixture's create calls, and raw SQL then sets up damaged, trashed
 * or outside-edited rows. Expected ids come from those create calls, so a creation that fails also
 * upsets the checks after it.
 */
#include "memory/reads/record_read.h"

#include <map>

#include "memory/reads/context_document.h"
#include "memory/records/memory_test_fixture.h"
#include "memory/store/record_origin.h"

namespace elvast::memory {
namespace {

using ReadTest = MemoryTest;

TEST_F(ReadTest, AnswersTheResolvedTreeWithPathLinksTextOriginAndSchema) {
  const std::string folder = create_id(Json{{"type", "folder"}, {"title", "Box"}});
  const std::string target = create_id(Json{{"title", "Target"}, {"body", "inside"}, {"parentId", folder}});
  const std::string doc = page("Doc", folder);
  create_id(Json{{"type", "embed"}, {"parentId", doc}, {"data", {{"target", target}}}});
  // No record has this id, so the embed resolves to {missing: true} and the text shows a bare
  // reference.
  create_id(Json{{"type", "embed"}, {"parentId", doc}, {"data", {{"target", id(9)}}}});
  // The folder holds Target and Doc, and sorting by title puts Doc first, though Target was
  // created before it.
  create_id(Json{{"type", "query"}, {"parentId", doc}, {"data", {{"query", {{"parentId", folder}, {"sort", "title"}}}}}});
  create_id(Json{{"type", "query"}, {"parentId", doc}});
  // The NOT LIKE spares the query block above, whose data names the folder, so only the block made
  // without a query gets the sort that is refused.
  exec(fmt::format("UPDATE memory_records SET data='{{\"query\":{{\"sort\":\"size\"}}}}' WHERE type='query' AND "
                   "data NOT LIKE '%{}%'",
                   folder));

  const Json read = get_record(*store_, doc).value();
  EXPECT_EQ(read["path"], Json::array({{{"id", folder}, {"title", "Box"}, {"type", "folder"}}}));
  EXPECT_EQ(read["origin"], nullptr);
  EXPECT_EQ(read["schema"]["scope"], folder);
  const Json& children = read["children"];
  ASSERT_EQ(children.size(), 4u);
  EXPECT_EQ(children[0]["embedded"]["text"], "# Target\n\ninside");
  EXPECT_EQ(children[0]["embedded"]["revision"], row(target).revision);
  EXPECT_EQ(children[1]["embedded"], (Json{{"missing", true}}));
  ASSERT_EQ(children[2]["results"].size(), 2u);
  EXPECT_EQ(children[2]["results"][0]["title"], "Doc");
  EXPECT_EQ(children[3]["results"], Json::array());
  // A refused query does not fail the whole read: resolve_query keeps the message on the node
  // beside an empty result list.
  EXPECT_EQ(children[3]["queryError"], "Sort by updated, created, title, type.");
  // Each line of the embedded text is quoted, the blank one included. The refused query reads as 0
  // records, without its message.
  EXPECT_EQ(read["text"], "# Doc\n\n> # Target\n> \n> inside\n> ((" + id(9) +
                              "))\nQuery: 2 records\n- [[Doc]]\n- [[Target]]\nQuery: 0 records");
  EXPECT_EQ(read["links"]["outgoing"].size(), 1u);  // the live embed target
  EXPECT_EQ(get_record(*store_, "0F8FAD5B-D9CB-469F-A165-70867728950E").error().status, 404);
}

TEST_F(ReadTest, LinksNameTheLiveRecordAtTheFarEndAndThePageHoldingABlock) {
  const std::string top = create_id(Json{{"type", "folder"}, {"title", "Top"}});
  const std::string inner = create_id(Json{{"type", "folder"}, {"title", "Inner"}, {"parentId", top}});
  const std::string target = create_id(Json{{"title", "Target"}});
  const std::string doc = page("Doc");
  const std::string para = block("paragraph", "a paragraph of the page", doc);
  const std::string gone = create_id(Json{{"title", "Gone"}});
  // The three references cover a record that stands alone, a block inside a page and a record that
  // is trashed below, once the link to it has been saved.
  const std::string note = create_id(Json{{"title", "Note"}, {"parentId", inner},
                                          {"body", "((" + target + ")) ((" + para + ")) ((" + gone + "))"}});
  create_id(Json{{"title", "Back"}, {"body", "((" + note + "))"}});
  exec(fmt::format("UPDATE memory_records SET deleted_at='2026-01-01T00:00:00.000Z' WHERE id='{}'", gone));

  const Json read = get_record(*store_, note).value();
  EXPECT_EQ(read["path"], Json::array({{{"id", top}, {"title", "Top"}, {"type", "folder"}},
                                       {{"id", inner}, {"title", "Inner"}, {"type", "folder"}}}));
  // Keyed by title so the checks do not depend on the order of the links; the paragraph has no
  // title and lands under the empty key.
  std::map<std::string, Json> outgoing;
  for (const auto& link : read["links"]["outgoing"]) outgoing[link["record"]["title"]] = link["record"];
  ASSERT_EQ(outgoing.size(), 2u);  // the trashed record is left out
  // The whole object is compared: a target outside any page has a null root and carries no body,
  // while the block below names its page as root and brings its text.
  EXPECT_EQ(outgoing["Target"], (Json{{"id", target}, {"root", nullptr}, {"title", "Target"}, {"type", "note"}}));
  EXPECT_EQ(outgoing[""]["root"], (Json{{"id", doc}, {"title", "Doc"}, {"type", "page"}}));
  EXPECT_EQ(outgoing[""]["body"], "a paragraph of the page");
  ASSERT_EQ(read["links"]["incoming"].size(), 1u);
  EXPECT_EQ(read["links"]["incoming"][0]["record"]["title"], "Back");
}

// A chain of 40 records, each under the one before, as only damaged data
// nests that deep: a path names the 33 nearest ancestors, the top first, and
// ends below a parent that is gone, however far up that parent is.
TEST_F(ReadTest, PathsNameTheNearestAncestorsTopFirstAndEndBelowAMissingParent) {
  std::vector<std::string> chain;
  for (int i = 0; i < 40; ++i) chain.push_back(create_id(Json{{"type", "folder"}, {"title", fmt::format("F{}", i)}}));
  // Each folder goes under the one before it, so F0 stays at the top and F39 ends up with 39
  // ancestors.
  for (std::size_t i = 1; i < chain.size(); ++i) {
    exec(fmt::format("UPDATE memory_records SET parent_id='{}' WHERE id='{}'", chain[i - 1], chain[i]));
  }
  const auto path_of = [&](std::size_t at) { return get_record(*store_, chain[at]).value()["path"]; };
  // The expected path from chain[from] up to but not including chain[to], since a record is not
  // part of its own path.
  const auto entries = [&](std::size_t from, std::size_t to) {
    Json path = Json::array();
    for (std::size_t i = from; i < to; ++i) {
      path.push_back(Json{{"id", chain[i]}, {"title", fmt::format("F{}", i)}, {"type", "folder"}});
    }
    return path;
  };
  EXPECT_EQ(path_of(0), Json::array());
  EXPECT_EQ(path_of(3), entries(0, 3));
  // F39 has the ancestors F0 to F38; the nearest 33 start at 39 - 33 = 6, so F0 to F5 are dropped.
  EXPECT_EQ(path_of(39), entries(6, 39));
  // Foreign key checks are off for this one update, as F20 gets a parent id that no record has.
  // F20 then heads each path below it: for F26 that is F20 to F25, six entries.
  exec(fmt::format("PRAGMA foreign_keys=OFF; UPDATE memory_records SET parent_id='{}' WHERE id='{}'; "
                   "PRAGMA foreign_keys=ON;",
                   id(99), chain[20]));
  // Ending near the record, at the sixth parent up and far above it.
  for (const std::size_t at : {22, 26, 27, 39}) EXPECT_EQ(path_of(at), entries(20, at)) << at;
}

TEST_F(ReadTest, OriginsAreKeptOnce) {
  const std::string note = page("From chat");
  const std::string conversation = id(20);
  const auto save = [&](const Json& origin) {
    return store_->write([&](DbConnection& c) { return save_record_origin(*store_, c, note, origin); });
  };
  EXPECT_EQ(save(Json{{"kind", "chat"}}).error(), api_error(400, "An origin is a conversation, a curation or an import."));
  // The turn id has the shape of a UUID but is written in capitals, and is refused.
  EXPECT_EQ(save(Json{{"kind", "import"}, {"turnId", "0F8FAD5B-D9CB-469F-A165-70867728950E"}}).error(),
            api_error(400, "Origin references are UUIDs."));
  ASSERT_TRUE(save(conversation_origin(std::nullopt, conversation, std::nullopt, std::nullopt)));
  // The second save succeeds without replacing anything: the read below still answers the
  // conversation.
  ASSERT_TRUE(save(Json{{"kind", "import"}}));
  const Json origin = get_record(*store_, note).value()["origin"];
  EXPECT_EQ(origin["kind"], "conversation");
  EXPECT_EQ(origin["conversationId"], conversation);
  EXPECT_EQ(origin["agentId"], nullptr);
  EXPECT_EQ(origin["messageId"], nullptr);
  EXPECT_EQ(origin["turnId"], nullptr);
}

TEST_F(ReadTest, ContextReadsNeedAPersonsApproval) {
  const std::string draft = create_id(Json{{"title", "Agent page"}, {"type", "page"}}, kAgent);
  // A person's paragraph under the agent's page does not approve the page itself.
  create_id(Json{{"type", "paragraph"}, {"body", "by person"}, {"parentId", draft}});
  const auto read = [&](const std::string& record_id) {
    return store_->read([&](DbConnection& c) { return read_document_for_context(*store_, c, record_id); });
  };
  EXPECT_EQ(read(draft).error(), api_error(403, "Content has not been approved by a person."));
  // The fixture updates as a person here, which covers body and data but not where the page
  // stands.
  ASSERT_TRUE(update(draft, Json{{"body", ""}, {"data", Json::object()}}));
  EXPECT_EQ(read(draft).error().status, 403);  // placement is still the agent's
  // Writing the title in SQL goes round update_record, so the row no longer agrees with its
  // recorded revision and the answer turns from 403 to 409.
  exec(fmt::format("UPDATE memory_records SET title='changed' WHERE id='{}'", draft));
  EXPECT_EQ(read(draft).error(),
            api_error(409, "This source changed outside Memory or lacks an attributable revision."));
  const std::string folder = create_id(Json{{"type", "folder"}, {"title", "F"}});
  EXPECT_EQ(read(folder).error(), api_error(422, "This source is not a text document."));
  // The body alone is 64 x 1024 = 65,536 bytes, and the title's heading adds to it in the
  // document's text.
  const std::string big = create_id(Json{{"title", "Big"}, {"body", std::string(65'536, 'x')}});
  EXPECT_EQ(read(big).error(),
            api_error(413, "This document exceeds the bounded preparation read (256 records / 64 KiB)."));
  const std::string mine = create_id(Json{{"title", "Mine"}, {"body", "hello"}});
  const Json document = read(mine).value();
  EXPECT_EQ(document["text"], "# Mine\n\nhello");
  // The document names the revision of each record it was read from, here just the one note.
  EXPECT_EQ(document["revisions"], Json::array({{{"recordId", mine}, {"revision", row(mine).revision}}}));
}

}  // namespace
}  // namespace elvast::memory
