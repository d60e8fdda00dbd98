/*
 * Checks the run listing against canned pages and the job references against the fixture's store.
 * The listing tests feed a PagedLister, whose recorded offsets show how many pages were asked for
 * and where each began. The last test creates notes under a real page, compares the references by
 * id, then trashes the page to see them fall back to nulls.
 */
#include "memory/project_notes/note_runs.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "memory/project_notes/notes_test_fixture.h"
#include "memory/records/record_create.h"

namespace elvast::memory {
namespace {

// A null `ended` leaves props.endedAt out altogether, which puts the run in the last group of the
// sort.
Json listed_run(const std::string& id, const Json& ended, const std::string& created = "2025-01-01T00:00:00Z",
         const std::string& job = "job_1") {
  Json props{{"jobId", job}};
  if (!ended.is_null()) props["endedAt"] = ended;
  return Json{{"id", id}, {"createdAt", created}, {"props", props}};
}

// A lister over fixed pages, keeping the offsets it was asked for.
struct PagedLister {
  std::vector<Json> pages;
  std::vector<std::int64_t> offsets;
  RecordLister lister() {
    // The lambda holds a pointer to this object, so the PagedLister must outlive the lister and
    // stay where it is.
    return [this](const RecordQuery& query) -> std::expected<Json, ApiError> {
      offsets.push_back(query.offset);
      EXPECT_EQ(query.limit, 200);
      EXPECT_EQ(query.tags, std::vector<std::string>{"elvast-run"});
      // The offset was pushed just above, so the size less one is the index of this call. at()
      // throws past the last page, so a listing that fails to stop breaks the test instead of
      // looping.
      return pages.at(offsets.size() - 1);
    };
  }
};

// The runs share one createdAt and have no endedAt, so sorting leaves them in the order they were
// listed.
Json page_of(int from, int count, const Json& cursor) {
  Json records = Json::array();
  for (int i = from; i < from + count; ++i) records.push_back(listed_run(fmt::format("r{}", i), nullptr));
  return Json{{"records", records}, {"nextCursor", cursor}};
}

TEST(NoteRunsListing, FollowsTextCursorsAndCollectsEachRecordOnce) {
  // The second page starts at r199 again: 200 + 201 + 50 records come in, and one repeat leaves
  // 450.
  PagedLister pages{{page_of(0, 200, "200"), page_of(199, 201, "400"), page_of(400, 50, nullptr)}, {}};
  auto runs = list_project_note_runs(pages.lister(), "page");
  ASSERT_TRUE(runs);
  EXPECT_EQ(pages.offsets, (std::vector<std::int64_t>{0, 200, 400}));
  EXPECT_EQ(runs->size(), 450u);  // r199 came twice across the page boundary
  EXPECT_EQ((*runs)[0]["id"], "r0");
}

TEST(NoteRunsListing, StopsAtACursorThatDoesNotMoveOn) {
  // Each cursor stops the listing for its own reason: "0" and "-5" do not pass offset 0, 200 is a
  // number and not text, "200a" has a letter, "+" and "" have no digits, and the last exceeds 64
  // bits.
  for (const Json& cursor : {Json("0"), Json(200), Json("200a"), Json("+"), Json(""), Json("-5"),
                             Json("99999999999999999999")}) {
    PagedLister pages{{page_of(0, 3, cursor), page_of(3, 3, nullptr)}, {}};
    auto runs = list_project_note_runs(pages.lister(), "page");
    ASSERT_TRUE(runs);
    EXPECT_EQ(pages.offsets.size(), 1u) << cursor.dump();
    EXPECT_EQ(runs->size(), 3u);
  }
  // An empty page ends the listing even though its cursor, 200, lies ahead of offset 0.
  PagedLister empty{{page_of(0, 0, "200"), page_of(0, 3, nullptr)}, {}};
  EXPECT_EQ(list_project_note_runs(empty.lister(), "page")->size(), 0u);
  EXPECT_EQ(empty.offsets.size(), 1u);
  // A plus sign is accepted: "+1" reads as 1, which is past 0, so the second page is fetched.
  PagedLister signed_cursor{{page_of(0, 1, "+1"), page_of(1, 1, nullptr)}, {}};
  EXPECT_EQ(list_project_note_runs(signed_cursor.lister(), "page")->size(), 2u);
}

TEST(NoteRunsListing, SortsNewestEndFirstWithMissingEndsLast) {
  // The three ties share an end time. The later createdAt goes first, and tie-new and tie-same,
  // equal in both, keep their listed order.
  PagedLister pages{{Json{{"records",
                           {listed_run("none", nullptr), listed_run("feb", "2025-02-10T00:00:00Z"),
                            listed_run("tie-old", "2025-03-01T00:00:00Z", "2025-01-01T00:00:00Z"),
                            listed_run("tie-new", "2025-03-01T00:00:00Z", "2025-01-02T00:00:00Z"),
                            listed_run("tie-same", "2025-03-01T00:00:00Z", "2025-01-02T00:00:00Z")}},
                          {"nextCursor", nullptr}}},
                    {}};
  auto runs = list_project_note_runs(pages.lister(), "page");
  ASSERT_TRUE(runs);
  std::vector<std::string> ids;
  for (const Json& r : *runs) ids.push_back(r["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"tie-new", "tie-same", "tie-old", "feb", "none"}));
}

TEST_F(NotesTest, ReferencesNameTheJobsRunEntriesNewestFirst) {
  const Json fallback{{"note", nullptr}, {"noteIds", Json::array()}, {"page", nullptr}};
  EXPECT_EQ(project_notes_refs(*store_, kProject, "job_a"), fallback);
  ensure();
  std::vector<std::string> ids;
  for (const auto& [job, ended] : {std::pair{"job_a", "2025-01-01"}, {"job_b", "2025-01-02"}, {"job_a", "2025-01-03"},
                                   {"job_a", "2025-01-02"}}) {
    ids.push_back(create_id(Json{{"type", "note"},
                                 {"title", "run"},
                                 {"parentId", page_id()},
                                 {"tags", {"elvast-run"}},
                                 {"props", {{"jobId", job}, {"endedAt", ended}}}}));
  }
  // This note names job_a but lacks the run tag, so the listing must leave it out.
  create_id(Json{{"type", "note"}, {"title", "untagged"}, {"parentId", page_id()}, {"props", {{"jobId", "job_a"}}}});
  // The job_a entries ended on the 1st, 3rd and 2nd, at indexes 0, 2 and 3, so newest first gives
  // 2, 3, 0.
  EXPECT_EQ(project_notes_refs(*store_, kProject, "job_a"),
            (Json{{"note", ids[2]}, {"noteIds", {ids[2], ids[3], ids[0]}}, {"page", page_id()}}));
  // A job without runs still gets the page id, unlike a project without a live page.
  EXPECT_EQ(project_notes_refs(*store_, kProject, "job_c"),
            (Json{{"note", nullptr}, {"noteIds", Json::array()}, {"page", page_id()}}));
  trash(page_id());
  EXPECT_EQ(project_notes_refs(*store_, kProject, "job_a"), fallback);
}

}  // namespace
}  // namespace elvast::memory
