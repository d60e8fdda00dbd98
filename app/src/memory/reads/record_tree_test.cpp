#include "memory/reads/record_tree.h"

#include <fmt/format.h>

#include <vector>

#include "memory/links/linked_records.h"
#include "memory/reads/record_read.h"
#include "memory/records/memory_test_fixture.h"

namespace elvast::memory {
namespace {

class TreeTest : public MemoryTest {
 protected:
  void place(const std::string& record_id, std::string_view position) {
    exec(fmt::format("UPDATE memory_records SET position='{}' WHERE id='{}'", position, record_id));
  }
  void trash_alone(const std::string& record_id) {
    exec(fmt::format("UPDATE memory_records SET deleted_at='2026-01-01T00:00:00.000Z', trashed_with=id WHERE id='{}'",
                     record_id));
  }
  // Each node as "<body or title>" followed by its children in brackets.
  static std::string shape(const Json& node) {
    std::string text = node["body"].get<std::string>().empty() ? node["title"].get<std::string>()
                                                               : node["body"].get<std::string>();
    if (node["children"].empty()) return text;
    text += "[";
    for (const auto& child : node["children"]) text += shape(child) + (&child == &node["children"].back() ? "" : " ");
    return text + "]";
  }
};

TEST_F(TreeTest, ChildrenComeInPositionOrderAndOnlyBlocksBringTheirOwn) {
  const std::string folder = create_id(Json{{"type", "folder"}, {"title", "Box"}});
  const std::string doc = page("Doc", folder);
  const std::string note = create_id(Json{{"title", "Note"}, {"parentId", folder}});
  const std::string first = block("paragraph", "first", doc);
  const std::string list = block("bullet", "list", doc);
  const std::string late = block("bullet", "late", list);
  const std::string early = block("bullet", "early", list);
  const std::string deep = block("bullet", "deep", late);
  const std::string sub = page("Sub", doc);
  block("paragraph", "inside sub", sub);
  const std::string gone = block("quote", "gone", doc);
  block("paragraph", "under gone", gone);
  // Positions out of the order of creation; equal ones keep the order the rows were read in.
  place(first, "m");
  place(list, "c");
  place(sub, "m");
  place(late, "t");
  place(early, "b");
  place(note, "a");
  place(doc, "a");
  place(deep, "");
  trash_alone(gone);

  EXPECT_EQ(shape(get_record(*store_, doc).value()), "Doc[list[early late[deep]] first Sub]");
  const Json box = get_record(*store_, folder).value();
  ASSERT_EQ(box["children"].size(), 2u);
  EXPECT_EQ(shape(box), "Box[Doc Note]");  // the page under the folder comes without its blocks
  // A record opened in the trash shows what went with it.
  EXPECT_EQ(shape(get_record(*store_, gone).value()), "gone[under gone]");
}

TEST_F(TreeTest, APagesLinksAreThoseOfItsLiveBlocksAsTheDatabaseWalkFindsThem) {
  const std::string target = create_id(Json{{"title", "Target"}});
  const std::string other = create_id(Json{{"title", "Other"}});
  const std::string doc = page("Doc");
  const std::string list = block("bullet", "list", doc);
  block("bullet", "((" + target + "))", list);
  const std::string own = block("paragraph", "own", doc);
  block("paragraph", "((" + own + "))", doc);  // between its own blocks: not shown
  const std::string gone = block("quote", "((" + other + "))", doc);
  block("paragraph", "((" + other + ")) under the trashed block", gone);
  create_id(Json{{"title", "Back"}, {"body", "((" + list + "))"}});
  trash_alone(gone);
  // A page in the trash shows the blocks that went with it, but their links are no longer its own.
  const std::string old = page("Old");
  const std::string old_block = block("paragraph", "((" + target + "))", old);
  trash_alone(old);
  exec(fmt::format("UPDATE memory_records SET deleted_at='2026-01-01T00:00:00.000Z', trashed_with='{}' WHERE id='{}'",
                   old, old_block));
  ASSERT_EQ(get_record(*store_, old).value()["children"].size(), 1u);

  for (const std::string& opened : {doc, list, old}) {
    SCOPED_TRACE(opened);
    const Json read = get_record(*store_, opened).value();
    EXPECT_EQ(read["links"], list_record_links(*store_, opened).value());
  }
  const Json links = get_record(*store_, doc).value()["links"];
  ASSERT_EQ(links["outgoing"].size(), 1u);
  EXPECT_EQ(links["outgoing"][0]["record"]["title"], "Target");
  ASSERT_EQ(links["incoming"].size(), 1u);
  EXPECT_EQ(links["incoming"][0]["record"]["title"], "Back");
}

}  // namespace
}  // namespace elvast::memory
