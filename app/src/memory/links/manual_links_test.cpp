/*
 * Exercises manual links, the record graph and traversal against a real store: each test builds
 * pages, blocks and folders through the fixture, links them, then compares whole answers or exact
 * refusals. Links come from two places, create_link calls and record text such as [[A]] or ((id)),
 * and several tests depend on how the two kinds differ. Graph and walk tests also rely on links of
 * a block being lifted to the page that holds it. Setup order matters where edges are listed,
 * since a walk follows stored links in the order they were made.
 */
#include "memory/links/manual_links.h"

#include "memory/links/link_graph.h"
#include "memory/links/traversal.h"
#include "memory/records/memory_test_fixture.h"
#include "memory/records/record_trash.h"

namespace elvast::memory {
namespace {

class LinksTest : public MemoryTest {
 protected:
  // Writes both ends over whatever extra holds, so a test passes just the fields it is about, such
  // as type or note. With extra left out, the request has no type and the link becomes related.
  std::expected<Json, ApiError> link(const std::string& source, const std::string& target, Json extra = Json::object()) {
    extra["sourceId"] = source;
    extra["targetId"] = target;
    return create_link(*store_, extra, kPerson);
  }
};

TEST_F(LinksTest, CreatesOnceRefusesBadRequestsAndRemovesManualLinksOnly) {
  const std::string a = page("A"), b = page("B");
  // 500 characters is the longest note accepted; the case with 501 below is refused.
  const Json first = link(a, b, Json{{"note", std::string(500, 'n')}}).value();
  EXPECT_EQ(first["type"], "related");
  EXPECT_EQ(first["origin"], "manual");
  EXPECT_EQ(first["createdBy"], "person");
  // The same source, target and type answer the stored link whole, so the new note is dropped
  // rather than saved, and no second edge.created event appears.
  EXPECT_EQ(link(a, b, Json{{"note", "other"}}).value(), first);
  EXPECT_EQ(count("SELECT count(*) FROM memory_events WHERE kind='edge.created'"), 1);
  // Direction is part of a link's identity: b to a is a new link although a to b exists. An empty
  // note is accepted.
  EXPECT_TRUE(link(b, a, Json{{"type", "depends_on"}, {"note", ""}}));
  const struct {
    Json request;
    ApiError error;
  } cases[] = {
      {Json{{"sourceId", a}, {"targetId", b}, {"weight", 1}}, {400, "Link a source to a target with a type."}},
      {Json{{"sourceId", a}, {"targetId", b}, {"type", "Related"}},
       {400, "Name the relationship in lower case, e.g. related, depends_on or source."}},
      {Json{{"sourceId", a}, {"targetId", b}, {"type", std::string(61, 'a')}},
       {400, "Name the relationship in lower case, e.g. related, depends_on or source."}},
      {Json{{"sourceId", a}, {"targetId", b}, {"type", "mentions"}},
       {400, "mentions links are kept by Memory itself from text and embeds."}},
      {Json{{"sourceId", a}, {"targetId", b}, {"note", std::string(501, 'n')}},
       {400, "A link note can be at most 500 characters."}},
      {Json::object(), {404, "Record not found in your Memory."}},
      {Json{{"sourceId", a}, {"targetId", a}}, {400, "A record cannot link to itself."}},
  };
  // Errors are compared whole, status and message, and the request is printed on a mismatch
  // because the cases share this one line.
  for (const auto& c : cases) EXPECT_EQ(create_link(*store_, c.request, kPerson).error(), c.error) << c.request.dump();

  // The [[A]] in the body makes Memory keep a derived link from C to A, the kind delete_link must
  // refuse.
  const std::string derived = create_id(Json{{"title", "C"}, {"body", "[[A]]"}});
  // The lock lives only inside the lambda, so it is released before delete_link gets the id.
  auto lock_id = [&] {
    auto lock = store_->lock();
    return query_text_column(lock.connection(), "SELECT id FROM memory_edges WHERE origin='derived'").value().at(0);
  };
  EXPECT_EQ(delete_link(*store_, lock_id(), kPerson).error(),
            api_error(409, "This link comes from the text. Edit the text to remove it."));
  EXPECT_EQ(delete_link(*store_, "nope", kPerson).error(), api_error(404, "Link not found in your Memory."));
  EXPECT_EQ(delete_link(*store_, first["id"].get<std::string>(), kPerson).value(),
            (Json{{"id", first["id"]}, {"removed", true}}));
  // The event is looked up on a because edge events belong to the source record, not the target.
  EXPECT_EQ(last_event_data(a)["edgeId"], first["id"]);
  ASSERT_TRUE(delete_record(*store_, b, row(b).revision, kPerson));
  // The a to b link was removed above, so this request cannot be answered with an existing link;
  // the refusal comes from b being in the trash.
  EXPECT_EQ(link(a, b).error(), api_error(409, "This record is in the trash. Restore it first."));
}

// Rows are inserted with SQL to reach the limit without 500 create_link calls. The recursive query
// yields i from 0 to 499, which is 500 records with ids ending in 000000010000 to 000000010499.
TEST_F(LinksTest, ASourceHoldsAtMostFiveHundredOutgoingLinks) {
  const std::string busy = page("Busy");
  // 500 links out of it, derived ones count too.
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<499) INSERT INTO "
       "memory_records(id,account_id,type,title,position,revision,created_at,updated_at,created_by,updated_by) "
       "SELECT printf('00000000-0000-4000-8000-%012d',10000+i),'me','note','t','i','r','x','x','person','person' "
       "FROM n");
  // The LIKE prefix picks exactly the generated records as targets. No column list is given, so
  // the values must stay in the column order of memory_edges.
  exec(fmt::format("INSERT INTO memory_edges SELECT 'e'||id,'me','{}',id,'references','derived',NULL,'x','memory' "
                   "FROM memory_records WHERE id LIKE '00000000-0000-4000-8000-%'",
                   busy));
  // With 500 links stored, the next one out of the same source is refused.
  EXPECT_EQ(link(busy, page("Other")).error(), api_error(413, "This record has 500 links. Remove one first."));
  // The limit counts links going out, so the full record can still be the target of another page's
  // link.
  EXPECT_TRUE(link(page("Another"), busy));
}

TEST_F(LinksTest, TheGraphLiftsBlocksToTheirPagesAndDrawsContainment) {
  const std::string folder = create_id(Json{{"type", "folder"}, {"title", "F"}});
  const std::string a = page("A", folder), b = page("B");
  const std::string para = block("paragraph", "see ((" + b + "))", a);
  // Both ends of this link, the block and para, resolve to page A, and an edge from a page to
  // itself is left out.
  const std::string other_para = block("paragraph", "((" + para + "))", a);  // inside one page: not drawn
  (void)other_para;
  const Json graph = record_graph(*store_, std::nullopt, 2, 300).value();
  EXPECT_EQ(graph["nodes"].size(), 3u);
  EXPECT_EQ(graph["truncated"], false);
  std::vector<std::string> types;
  for (const auto& edge : graph["edges"]) types.push_back(edge["type"]);
  // Sorted so that the check does not depend on the order in which the graph lists its edges.
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<std::string>{"contains", "references"}));
  for (const auto& edge : graph["edges"]) {
    if (edge["type"] == "references") {
      EXPECT_EQ(edge["source"], a);
      // The edge is drawn from page A, while via keeps the ends as stored: the block para and page
      // B.
      EXPECT_EQ(edge["via"], (Json{{"sourceId", para}, {"targetId", b}}));
    } else {
      // Containment is not a stored link, so its id is composed from the parent and child ids.
      EXPECT_EQ(edge["id"], "contains:" + folder + ":" + a);
    }
  }
  // Three nodes exist, so a limit of 2 must leave one out and say so.
  EXPECT_EQ(record_graph(*store_, std::nullopt, 2, 2).value()["truncated"], true);
  EXPECT_EQ(record_graph(*store_, std::nullopt, 2, 301).error(), api_error(400, "Show up to 300 records."));
}

TEST_F(LinksTest, TraversalWalksStepsDirectionsAndTypes) {
  const std::string a = page("A"), b = page("B"), c = page("C");
  ASSERT_TRUE(link(a, b));
  ASSERT_TRUE(link(b, c, Json{{"type", "source"}}));
  const std::string para = block("paragraph", "p", a);
  // Joins title and depth, so B1 means page B reached at step 1, and the order of the list is the
  // order of visiting.
  const auto names = [&](const Json& walk) {
    std::vector<std::string> ids;
    for (const auto& node : walk["nodes"]) ids.push_back(node["title"].get<std::string>() + std::to_string(node["depth"].get<int>()));
    return ids;
  };
  EXPECT_EQ(names(traverse_records(*store_, a, 2, "out", {}, 300, true).value()),
            (std::vector<std::string>{"A0", "B1", "C2"}));
  // No link points at A, so walking in finds only the start.
  EXPECT_EQ(names(traverse_records(*store_, a, 2, "in", {}, 300, true).value()), std::vector<std::string>{"A0"});
  // The link from B to C has type source; filtering by related stops the walk at B.
  EXPECT_EQ(names(traverse_records(*store_, a, 2, "both", {"related"}, 300, true).value()),
            (std::vector<std::string>{"A0", "B1"}));
  // A node names its record as the graph around a record does, with its step from the start.
  EXPECT_EQ(traverse_records(*store_, a, 1, "out", {}, 300, true).value()["nodes"][1],
            (Json{{"depth", 1}, {"id", b}, {"title", "B"}, {"type", "page"}, {"updatedAt", row(b).updated_at}}));
  // The start counts towards the limit. With 1 allowed, B is not visited, and the link to it is
  // left out as well, so no edge points at a node the answer lacks.
  const Json limited = traverse_records(*store_, a, 2, "out", {}, 1, true).value();
  EXPECT_EQ(limited["truncated"], true);
  EXPECT_EQ(limited["edges"], Json::array());
  // Starting at a block walks from its page; via then names the block that was asked for.
  const Json lifted = traverse_records(*store_, para, 1, "out", {}, 300, true).value();
  EXPECT_EQ(lifted["start"], a);
  EXPECT_EQ(lifted["via"], para);
  EXPECT_FALSE(traverse_records(*store_, a, 1, "out", {}, 300, true).value().contains("via"));
  // Depth and direction are both wrong here: the depth check runs first and decides the message.
  EXPECT_EQ(traverse_records(*store_, a, 5, "sideways", {}, 300, true).error(),
            api_error(400, "Traverse 1 to 4 steps and up to 300 records."));
  EXPECT_EQ(traverse_records(*store_, a, 1, "sideways", {}, 300, true).error(),
            api_error(400, "Follow links out, in or both ways."));
  EXPECT_EQ(traverse_records(*store_, a, 1, "out", {"9bad"}, 300, true).error(), api_error(400, "Filter by link types."));
  EXPECT_EQ(record_graph(*store_, a, 1, 300).value()["start"], a);
}

TEST_F(LinksTest, AWalkFollowsOnlyTheLinksItsDirectionAndHierarchyAllow) {
  const std::string folder = create_id(Json{{"type", "folder"}, {"title", "F"}});
  const std::string a = page("A", folder), b = page("B"), c = page("C");
  block("paragraph", "see ((" + b + "))", a);
  ASSERT_TRUE(link(b, c));
  ASSERT_TRUE(link(c, a));
  // Marks lifted edges with " via", which tells the block's reference apart from links stored
  // between the pages themselves.
  const auto walk = [&](std::string_view direction, bool hierarchy) {
    const Json found = traverse_records(*store_, a, 2, direction, {}, 300, hierarchy).value();
    std::vector<std::string> nodes, edges;
    for (const auto& node : found["nodes"]) nodes.push_back(node["title"].get<std::string>() + std::to_string(node["depth"].get<int>()));
    for (const auto& edge : found["edges"]) edges.push_back(edge["type"].get<std::string>() + (edge.contains("via") ? " via" : ""));
    return std::pair{nodes, edges};
  };
  // Out: the block's link counts as the page's; the link back from C is
  // never reached, and the folder is not followed.
  EXPECT_EQ(walk("out", false), (std::pair{std::vector<std::string>{"A0", "B1", "C2"},
                                           std::vector<std::string>{"references via", "related"}}));
  // Backwards from A, the link from C is step 1 and the link from B to C is step 2. The block's
  // reference into B would need a third step.
  EXPECT_EQ(walk("in", false), (std::pair{std::vector<std::string>{"A0", "C1", "B2"},
                                          std::vector<std::string>{"related", "related"}}));
  // Containment edges come after stored links, so the folder is listed last among the nodes at
  // step 1.
  EXPECT_EQ(walk("both", true).first, (std::vector<std::string>{"A0", "B1", "C1", "F1"}));
}

TEST_F(LinksTest, AWalkAnswersEachNodeAndEdgeWithTheirWholeShape) {
  const std::string a = page("A"), b = page("B"), c = page("C");
  const std::string para = block("paragraph", "see ((" + b + "))", a);
  const Json related = link(b, c).value();
  // The derived link is stored with the block as its source, so it is found by para and not by
  // page A.
  const auto derived = store_->read([&](DbConnection& connection) {
    return query_text_column(connection, "SELECT id FROM memory_edges WHERE source_id=?", para);
  });
  ASSERT_EQ(derived.value().size(), 1u);
  const auto node = [&](const std::string& id, const char* title, int depth) {
    return Json{{"depth", depth}, {"id", id}, {"title", title}, {"type", "page"}, {"updatedAt", row(id).updated_at}};
  };
  // The lifted edge carries via; the related one has none because its stored ends are the pages
  // themselves.
  const Json expected = {
      {"edges",
       {{{"id", derived.value()[0]}, {"origin", "derived"}, {"source", a}, {"target", b}, {"type", "references"},
         {"via", {{"sourceId", para}, {"targetId", b}}}},
        {{"id", related["id"]}, {"origin", "manual"}, {"source", b}, {"target", c}, {"type", "related"}}}},
      {"nodes", {node(a, "A", 0), node(b, "B", 1), node(c, "C", 2)}},
      {"start", a},
      {"truncated", false}};
  EXPECT_EQ(traverse_records(*store_, a, 2, "out", {}, 300, false).value(), expected);
}

}  // namespace
}  // namespace elvast::memory
