/*
 * Drives the public view calls against the fixture's store, handing the revision of each saved
 * answer to the next change. One test follows a single view from saving to deletion, one runs bad
 * documents through a table of refusals, and one fills the account to its limit.
 */
#include "memory/views/saved_views.h"

#include "memory/records/memory_test_fixture.h"

namespace elvast::memory {
namespace {

using ViewsTest = MemoryTest;

Json view(std::string_view name, std::string_view layout = "list") { return Json{{"name", name}, {"layout", layout}}; }

TEST_F(ViewsTest, SavesListsChoosesAndDeletesWithRevisions) {
  const Json saved = save_view(*store_, Json{{"name", "  Board  "}, {"layout", "kanban"}}, std::nullopt).value();
  EXPECT_EQ(saved["name"], "Board");
  EXPECT_EQ(saved["scope"], "home");
  EXPECT_EQ(saved["config"]["sort"], "updated");
  const std::string view_id = saved["id"];
  Json change = view("Renamed");
  change["id"] = view_id;
  // A valid but different scope travels with the change and has no effect: the view stays in home,
  // which is why choosing it for all fails further down.
  change["scope"] = "all";
  EXPECT_EQ(save_view(*store_, change, std::nullopt).error(), api_error(428, "Read the view before changing it."));
  EXPECT_EQ(save_view(*store_, change, "stale").error(),
            api_error(412, "This view changed elsewhere. Reload it before saving."));
  const Json renamed = save_view(*store_, change, saved["revision"].get<std::string>()).value();
  EXPECT_EQ(renamed["scope"], "home");  // the scope never changes
  EXPECT_NE(renamed["revision"], saved["revision"]);

  EXPECT_EQ(choose_view(*store_, "all", view_id).error(), api_error(404, "View not found."));
  EXPECT_EQ(choose_view(*store_, "home", view_id).value()["chosen"], view_id);
  // Deleting without a revision answers 412, whereas saving an existing view without one answers
  // 428.
  EXPECT_EQ(delete_view(*store_, view_id, std::nullopt).error(),
            api_error(412, "The view changed or no longer exists."));
  ASSERT_TRUE(delete_view(*store_, view_id, renamed["revision"].get<std::string>()));
  EXPECT_EQ(list_views(*store_, "home").value(), (Json{{"chosen", nullptr}, {"scope", "home"}, {"views", Json::array()}}));
}

TEST_F(ViewsTest, DocumentsIdsAndScopesAreChecked) {
  // The length limit counts the spaces around a name: 60 letters with a space on each side make 62
  // and are refused, though the trimmed name would fit. The extra revision member is enough to
  // refuse the first document.
  const struct {
    Json document;
    std::optional<std::string> revision;
    ApiError error;
  } cases[] = {
      {Json{{"name", "v"}, {"layout", "list"}, {"revision", "r"}}, std::nullopt,
       {400, "Describe the view with a name, a layout and its settings."}},
      {view(" " + std::string(60, 'n') + " "), std::nullopt, {400, "Name the view in up to 60 characters."}},
      {view("   "), std::nullopt, {400, "Name the view in up to 60 characters."}},
      {view("v", "List"), std::nullopt, {400, "Choose a layout: list, card, kanban, graph, canvas, table, page."}},
      {Json{{"name", "v"}, {"layout", "list"}, {"id", nullptr}}, std::nullopt, {404, "View not found."}},
      {Json{{"name", "v"}, {"layout", "list"}, {"id", id(3)}}, "rev", {404, "View not found."}},
      {Json{{"name", "v"}, {"layout", "list"}, {"scope", "Home"}}, std::nullopt,
       {400, "Views belong to home, all or one record."}},
      {Json{{"name", "v"}, {"layout", "list"}, {"scope", id(8)}}, std::nullopt, {404, "Record not found in your Memory."}},
      {Json{{"name", "v"}, {"layout", "list"}, {"config", {{"depth", 4}}}}, std::nullopt, {400, "Graph depth is 1 to 3."}},
  };
  for (const auto& c : cases) EXPECT_EQ(save_view(*store_, c.document, c.revision).error(), c.error) << c.document.dump();
  // Here 58 letters and two spaces make exactly 60, which passes. An unknown id sent without a
  // revision creates the view under that id; with a revision the same id was refused above.
  Json chosen_id = view(" " + std::string(58, 'n') + " ");
  chosen_id["id"] = id(3);
  EXPECT_EQ(save_view(*store_, chosen_id, std::nullopt).value()["id"], id(3));
}

TEST_F(ViewsTest, AnAccountKeepsAtMostFiftyViews) {
  const std::string db = page("Db");
  std::string last_revision;
  for (int i = 0; i < 50; ++i) {
    Json document = view(fmt::format("v{}", i));
    // Odd numbers go to the record and even ones to all, 25 each, and the refused view would go to
    // home: the limit spans scopes.
    document["scope"] = i % 2 ? db : "all";
    last_revision = save_view(*store_, document, std::nullopt).value()["revision"];
  }
  EXPECT_EQ(save_view(*store_, view("one more"), std::nullopt).error(),
            api_error(413, "You have 50 saved views. Remove one first."));
  EXPECT_EQ(list_views(*store_, db).value()["views"].size(), 25u);
}

}  // namespace
}  // namespace elvast::memory
