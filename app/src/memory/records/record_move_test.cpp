/*
 * Checks moving a record: the new parent and position, the event that remembers the old place, the
 * refusals, the nesting limit and the approval a move gives. Most cases go through a helper that
 * sends the record's current revision, so that they reach the rule under test; the two that check
 * the order of the early refusals call move_record directly.
 */
#include "memory/records/record_move.h"

#include "memory/reads/context_document.h"
#include "memory/records/memory_test_fixture.h"

namespace elvast::memory {
namespace {

class MoveTest : public MemoryTest {
 protected:
  // Reads the revision right before the call, so earlier changes to the record in the same test
  // cannot cause a revision refusal.
  std::expected<Json, ApiError> move(const std::string& record_id, const Json& request, const Actor& actor = kPerson) {
    return move_record(*store_, record_id, request, row(record_id).revision, actor);
  }
};

TEST_F(MoveTest, MovesToAParentAndAPlaceWithAnEvent) {
  const std::string a = page("A"), b = page("B");
  const std::string first = block("paragraph", "1", a);
  const std::string second = block("paragraph", "2", a);
  const std::string child = block("bullet", "c", second);
  const std::string child_revision = row(child).revision;
  const Json moved = move(second, Json{{"parentId", b}}).value();
  // The answer is the stored row's JSON.
  const MemoryRecord stored = row(second);
  EXPECT_EQ(moved, store_->read([&](DbConnection& c) { return record_json(c, stored); }).value());
  EXPECT_EQ(moved["parentId"], b);
  // B has no children yet, so the block gets the same first position whatever it had before; under
  // A it stood at "r", as the event shows.
  EXPECT_EQ(moved["position"], "i");
  EXPECT_EQ(row(child).revision, child_revision);  // the subtree moves along unchanged
  EXPECT_EQ(last_event_data(second)["from"], (Json{{"parentId", a}, {"position", "r"}}));
  const Json again = move(second, Json{{"parentId", a}, {"beforeId", first}}).value();
  EXPECT_LT(again["position"].get<std::string>(), row(first).position);
  // A already stands at the top, and naming that place again is still accepted and recorded as a
  // move.
  EXPECT_EQ(move(a, Json{{"parentId", nullptr}}).value()["parentId"], nullptr);
  EXPECT_EQ(last_event_data(a)["from"]["parentId"], nullptr);
  EXPECT_EQ(events(a).back().kind, "record.moved");
}

TEST_F(MoveTest, RefusesPlacesTheTreeDoesNotAllow) {
  const std::string doc = page("Doc");
  const std::string para = block("paragraph", "p", doc);
  const std::string bullet = block("bullet", "b", doc);
  const std::string nested = block("bullet", "n", bullet);
  const std::string deeper = block("bullet", "d", nested);
  const std::string folder = create_id(Json{{"type", "folder"}, {"title", "F"}});
  // The cases cover an unknown key, types the target does not take, a parentId that is no string
  // (7 is looked up as an empty id, hence 404 and not 400), a bullet moved into its child, its
  // grandchild and itself, and an afterId that names the parent where a sibling is needed.
  const struct {
    std::string record;
    Json request;
    ApiError error;
  } cases[] = {
      {para, Json{{"parent", doc}}, {400, "Choose a parent and a place: after or before a sibling."}},
      {para, Json{{"parentId", nullptr}}, {400, "A paragraph cannot be placed at the top of Memory."}},
      {folder, Json{{"parentId", doc}}, {400, "A folder cannot be placed inside a page."}},
      {para, Json{{"parentId", 7}}, {404, "Record not found in your Memory."}},
      {bullet, Json{{"parentId", nested}}, {409, "A record cannot move inside itself."}},
      {bullet, Json{{"parentId", deeper}}, {409, "A record cannot move inside itself."}},
      {bullet, Json{{"parentId", bullet}}, {409, "A record cannot move inside itself."}},
      {para, Json{{"afterId", doc}}, {400, "Place the record next to a record in the same place."}},
  };
  for (const auto& c : cases) EXPECT_EQ(move(c.record, c.request).error(), c.error) << c.request.dump();
  // The keys are checked before the record is looked up, so an unknown id with a bad key answers
  // 400, not 404.
  EXPECT_EQ(move_record(*store_, id(99), Json{{"x", 1}}, std::nullopt, kPerson).error().status, 400);
  // An empty request is valid and keeps the parent; it gets as far as the missing revision.
  EXPECT_EQ(move_record(*store_, para, Json::object(), std::nullopt, kPerson).error().status, 428);
}

TEST_F(MoveTest, TheMovedSubtreeMustStayWithinThirtyTwoLevels) {
  std::vector<std::string> chain = {page("L1")};
  // Each page goes inside the one before, so chain[n] has n ancestors.
  for (int level = 2; level <= 30; ++level) chain.push_back(page(fmt::format("L{}", level), chain.back()));
  const std::string mover = page("Mover");
  const std::string child = page("Child", mover);
  page("Grandchild", child);  // the mover is two levels tall
  // The check adds the parent's ancestors, the mover's height and one: 29 + 2 + 1 = 32 is refused,
  // while 28 + 2 + 1 = 31 below passes.
  EXPECT_EQ(move(mover, Json{{"parentId", chain[29]}}).error(),
            api_error(400, "Records can be nested at most 32 levels deep."));  // parent with 29 ancestors
  EXPECT_TRUE(move(mover, Json{{"parentId", chain[28]}}));                     // parent with 28 ancestors
}

TEST_F(MoveTest, APersonsMoveApprovesThePlacement) {
  const std::string draft = create_id(Json{{"type", "page"}, {"title", "Agent page"}}, kAgent);
  // Gives the body and data new content but leaves the title alone, which is why the title is
  // still withheld after the move.
  ASSERT_TRUE(update(draft, Json{{"body", "text"}, {"data", Json::object()}}));
  const auto read = [&] {
    return store_->read([&](DbConnection& c) { return read_document_for_context(*store_, c, draft); });
  };
  EXPECT_EQ(read().error().status, 403);
  // A move that leaves the record where it was approves nothing.
  ASSERT_TRUE(move(draft, Json::object()));
  EXPECT_EQ(read().error().status, 403);
  // A later sibling makes the same empty request change the position, since a move without a
  // neighbour goes to the end.
  page("Neighbour");
  ASSERT_TRUE(move(draft, Json::object()));  // now after its new neighbour
  const Json document = read().value();
  EXPECT_EQ(document["title"], "Memory record");  // the title is still the agent's
  // Writing the title approves it even though the text stays the same.
  ASSERT_TRUE(update(draft, Json{{"title", "Agent page"}}));
  EXPECT_EQ(read().value()["title"], "Agent page");
}

}  // namespace
}  // namespace elvast::memory
