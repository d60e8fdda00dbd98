/*
 * Runs searches, listings and summaries on the fixture's store and checks the JSON or the error
 * they answer. Each test first creates the records it needs and keeps their ids where a scope, a
 * parent or a root depends on them. Lists are mostly compared by title, which shows both which
 * records came back and in what order.
 */
#include "memory/search/record_search.h"

#include "memory/records/memory_test_fixture.h"
#include "memory/search/record_query.h"
#include "memory/search/record_summary.h"

namespace elvast::memory {
namespace {

// Reduces an answer to its titles in the order given. `.value()` throws when the call answered an
// error, so an unexpected refusal fails the test.
class SearchTest : public MemoryTest {
 protected:
  // Searches keep their hits under `results` and listings under `records`, hence the key as a
  // parameter.
  std::vector<std::string> hit_titles(const Json& answer, const char* list = "results") {
    std::vector<std::string> titles;
    for (const auto& hit : answer[list]) titles.push_back(hit["title"]);
    return titles;
  }
  std::vector<std::string> listed(RecordQuery query) { return hit_titles(list_records(*store_, query).value(), "records"); }
};

TEST_F(SearchTest, EveryWordMatchesAsAPrefixAndBlocksNameTheirPage) {
  const std::string doc = page("Alpha phase");
  create_id(Json{{"title", "Only alpha"}});
  const std::string para = block("paragraph", "the alphabet of phases", doc);
  // The stray quote must not break the query, and both words must match: "Only alpha" has no word
  // starting with "pha", while the block meets both with "alphabet" and "phases". The block has no
  // title, so it shows as "".
  const Json answer = search_records(*store_, "al pha\"", "", "", 50).value();
  std::vector<std::string> titles = hit_titles(answer);
  // Sorted first, so that the check does not rest on how the two hits are ranked.
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"", "Alpha phase"}));
  const Json blocks = search_records(*store_, "alphabet", "paragraph", "", 5).value();
  ASSERT_EQ(blocks["results"].size(), 1u);
  EXPECT_EQ(blocks["results"][0]["id"], para);
  EXPECT_EQ(blocks["results"][0]["root"], (Json{{"id", doc}, {"title", "Alpha phase"}, {"type", "page"}}));
  EXPECT_EQ(blocks["results"][0]["snippet"], "the [alphabet] of phases");
  // A block inside a block names the page above both; a page's own hit names none.
  const std::string inner = block("bullet", "nested zebra", block("bullet", "outer", doc));
  const Json nested = search_records(*store_, "zebra", "", "", 5).value();
  ASSERT_EQ(nested["results"].size(), 1u);
  EXPECT_EQ(nested["results"][0]["id"], inner);
  EXPECT_EQ(nested["results"][0]["root"], (Json{{"id", doc}, {"title", "Alpha phase"}, {"type", "page"}}));
  EXPECT_EQ(search_records(*store_, "phase", "page", "", 5).value()["results"][0]["root"], Json(nullptr));
}

TEST_F(SearchTest, LimitsTypesAndTags) {
  create_id(Json{{"title", "Tagged"}, {"tags", {"work"}}});
  create_id(Json{{"type", "folder"}, {"title", "Box"}});
  // 201 characters here and 51 results below are each one past the limit.
  EXPECT_EQ(search_records(*store_, std::string(201, 'a'), "", "", 5).error(),
            api_error(400, "Search with up to 200 characters for 1 to 50 results."));
  EXPECT_EQ(search_records(*store_, "a", "", "", 51).error().status, 400);
  // Type names are matched with their case, so "Page" is refused, but tags are not: "  WORK "
  // loses its spaces and still finds "work".
  EXPECT_EQ(search_records(*store_, "tagged", "Page", "", 5).error(), api_error(400, "Filter by one record type."));
  EXPECT_EQ(hit_titles(search_records(*store_, "tagged", "", "  WORK ", 5).value()), std::vector<std::string>{"Tagged"});
  // Without words: a list of the newest items, folders only by type.
  EXPECT_EQ(hit_titles(search_records(*store_, "?!", "", "", 5).value()), std::vector<std::string>{"Tagged"});
  EXPECT_EQ(hit_titles(search_records(*store_, "", "folder", "", 5).value()), std::vector<std::string>{"Box"});
  // A paragraph filter is accepted for a search with words, but without them it is refused, as
  // listings hold folders and items.
  EXPECT_EQ(search_records(*store_, "", "paragraph", "", 5).error(), api_error(400, "Filter by folder and item types."));
}

TEST_F(SearchTest, ListsScopesSortsAndPages) {
  const std::string folder = create_id(Json{{"type", "folder"}, {"title", "Folder"}});
  for (const char* title : {"beta", "Alpha", "gamma"}) create_id(Json{{"title", title}, {"parentId", folder}});
  const std::string doc = page("Doc", folder);
  block("paragraph", "not listed", doc);
  RecordQuery query;
  query.scope = folder;
  query.sort = "title";
  // Case is ignored in this order; compared by bytes, "Doc" would come before "beta".
  EXPECT_EQ(listed(query), (std::vector<std::string>{"Alpha", "beta", "Doc", "gamma"}));
  query.dir = "ASC";  // not a direction: the title's own default applies
  query.limit = 2;
  const Json first = list_records(*store_, query).value();
  // Two of the four records fill this page, so the cursor is the next offset as text. The page
  // from offset 2 ends the list and has a null cursor.
  EXPECT_EQ(first["nextCursor"], "2");
  EXPECT_EQ(first["scope"]["path"], Json::array());
  query.offset = 2;
  EXPECT_EQ(list_records(*store_, query).value()["nextCursor"], nullptr);
  // The default query stays at the top level, where only the folder lies; the scope "all" below
  // also reaches what is inside it.
  EXPECT_EQ(listed(RecordQuery{}), std::vector<std::string>{"Folder"});
  RecordQuery all;
  all.scope = "all";
  all.q = "gam";
  EXPECT_EQ(listed(all), std::vector<std::string>{"gamma"});
  all.q.clear();
  all.tags = std::vector<std::string>(21, "t");
  EXPECT_EQ(list_records(*store_, all).error(), api_error(400, "Use up to 20 tags of up to 40 characters."));
  // Cleared so that the page size is the only fault left in the query.
  all.tags.clear();
  all.limit = 0;
  EXPECT_EQ(list_records(*store_, all).error(), api_error(400, "Use a page size from 1 to 200."));
}

TEST_F(SearchTest, SummariesShowAnExcerptAndLinkCounts) {
  const std::string doc = page("Doc");
  // One block more than an excerpt takes, so "d" must drop out.
  for (const char* body : {"a", "b", "c", "d"}) block("paragraph", body, doc);
  const Json summary = get_record_summary(*store_, doc).value();
  EXPECT_FALSE(summary.contains("body"));
  EXPECT_EQ(summary["excerpt"], "a \u00b7 b \u00b7 c");
  EXPECT_EQ(summary["links"], (Json{{"incoming", 0}, {"outgoing", 0}}));
  // The link starts after 300 characters, past the 240 of the excerpt, and must still be counted.
  const std::string long_note = create_id(Json{{"title", "Long"}, {"body", std::string(300, 'x') + "[[Doc]]"}});
  const Json long_summary = get_record_summary(*store_, long_note).value();
  EXPECT_EQ(long_summary["excerpt"], std::string(240, 'x'));
  EXPECT_EQ(long_summary["links"]["outgoing"], 1);
}

}  // namespace
}  // namespace elvast::memory
