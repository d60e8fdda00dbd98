/*
 * Checks derived links from the outside: records are created or updated through the fixture, then
 * the stored edges or the listed links are compared with what the text should give. The cases
 * cover which targets resolve, how a mention moves when a newer record takes its title, and how
 * the links of blocks are counted for the page that holds them.
 */
#include "memory/links/derived_links.h"

#include "memory/links/linked_records.h"
#include "memory/records/memory_test_fixture.h"

namespace elvast::memory {
namespace {

class DerivedLinksTest : public MemoryTest {
 protected:
  // target:type of the record's derived links, in target order.
  std::vector<std::string> derived(const std::string& source) {
    auto lock = store_->lock();
    return query_text_column(lock.connection(),
                             "SELECT target_id||':'||type FROM memory_edges WHERE source_id=? AND origin='derived' "
                             "ORDER BY target_id,type",
                             source)
        .value();
  }
};

TEST_F(DerivedLinksTest, TextAndEmbedsBecomeLinksToExistingRecords) {
  const std::string roadmap = page("Roadmap");
  const std::string other = page("Other");
  const std::string doc = page("Doc");
  // Five links give two edges: both spellings of Roadmap lead to one mention, the id in round
  // brackets gives a reference, and the unknown title and id give nothing.
  const std::string para = create_id(Json{{"type", "paragraph"},
                                          {"parentId", doc},
                                          {"body", "[[Roadmap]] [[roadmap|plan]] ((" + other + ")) [[Missing]] ((" +
                                                       id(42) + "))"}});
  // The helper returns rows in target order, and which of the two ids sorts first is not fixed
  // here, so the expected list is sorted too.
  std::vector<std::string> expected = {roadmap + ":mentions", other + ":references"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(derived(para), expected);
  const std::string embed = create_id(Json{{"type", "embed"}, {"parentId", doc}, {"data", {{"target", other}}}});
  EXPECT_EQ(derived(embed), std::vector<std::string>{other + ":embeds"});
  // A record never links to itself.
  ASSERT_TRUE(update(roadmap, Json{{"body", "[[Roadmap]] ((" + roadmap + "))"}}));
  EXPECT_TRUE(derived(roadmap).empty());
}

TEST_F(DerivedLinksTest, ATitleResolvesToTheNewestLiveRecordAndLaterTitlesRelink) {
  const std::string note = create_id(Json{{"title", "Note"}, {"body", "About [[budget]] and [[Plan]]."}});
  EXPECT_TRUE(derived(note).empty());
  const std::string older = page("Budget");
  EXPECT_EQ(derived(note), std::vector<std::string>{older + ":mentions"});
  // Moves the first record far into the past so that updated_at clearly decides which of the two
  // equal titles is newest.
  exec(fmt::format("UPDATE memory_records SET updated_at='2000-01-01T00:00:00.000Z' WHERE id='{}'", older));
  const std::string newer = page("BUDGET");
  EXPECT_EQ(derived(note), std::vector<std::string>{newer + ":mentions"});
  // A heading with the title's text is a block: it never becomes a target.
  create_id(Json{{"type", "heading"}, {"body", "Plan"}, {"parentId", older}});
  EXPECT_EQ(derived(note), std::vector<std::string>{newer + ":mentions"});
}

TEST_F(DerivedLinksTest, RecordLinksCountABlocksLinksAsItsPagesOwn) {
  const std::string a = page("A"), b = page("B");
  const std::string first = block("paragraph", "((" + b + "))", a);
  const std::string second = block("paragraph", "x", a);
  // This link joins two blocks of the same page, so the page's own list below must leave it out
  // and show only the link to the other page.
  ASSERT_TRUE(update(second, Json{{"body", "((" + first + "))"}}));
  const Json links = list_record_links(*store_, a).value();
  ASSERT_EQ(links["outgoing"].size(), 1u);
  EXPECT_EQ(links["outgoing"][0]["targetId"], b);
  EXPECT_EQ(links["outgoing"][0]["record"], (Json{{"id", b}, {"root", nullptr}, {"title", "B"}, {"type", "page"}}));
  EXPECT_TRUE(links["incoming"].empty());
  const Json of_b = list_record_links(*store_, b).value();
  ASSERT_EQ(of_b["incoming"].size(), 1u);
  EXPECT_EQ(of_b["incoming"][0]["record"]["root"], (Json{{"id", a}, {"title", "A"}, {"type", "page"}}));
  // Asked for the block alone, the id set holds just that block, so the link hidden from the
  // page's list now counts as outgoing.
  EXPECT_EQ(list_record_links(*store_, second).value()["outgoing"].size(), 1u);
}

}  // namespace
}  // namespace elvast::memory
