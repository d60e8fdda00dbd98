// Walking the hosted tree when its answers cannot be trusted: a workspace
// that answers a cycle, a tree that nests without end, ids and cursors that
// are not safe in a path.
#include "memory/sync/workspace_reading.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace elvast::memory {
namespace {

// A workspace that answers from a table of paths, and notes every path asked.
class ScriptedWorkspace final : public WorkspaceClient {
 public:
  // Keyed by the exact request text, so a test finds its answer only when the reader builds the
  // same path, with the same parameter order and encoding.
  std::map<std::string, Json> answers;
  std::vector<std::string> asked;

  std::expected<Json, ApiError> session() override { return Json::object(); }
  std::optional<std::string> account() override { return "acct"; }
  std::expected<WorkspaceAnswer, ApiError> request_json(std::string_view, std::string_view path,
                                                        const std::optional<Json>&,
                                                        const std::optional<std::string>&) override {
    // Noted before the lookup, so requests that end in 404 count in the tests' totals too.
    asked.emplace_back(path);
    const auto found = answers.find(std::string(path));
    // A path without a script is an ordinary answer with status 404, not an ApiError; a path
    // encoded differently from the scripted one therefore ends here.
    if (found == answers.end()) return WorkspaceAnswer{404, Json{{"error", "No such record."}}};
    return WorkspaceAnswer{200, found->second};
  }
  std::expected<WorkspaceAnswer, ApiError> upload_blob(std::string_view, std::string_view, std::string) override {
    return WorkspaceAnswer{500, Json()};
  }
  std::expected<ContentAnswer, ApiError> download_content(std::string_view) override { return ContentAnswer{404, ""}; }

  // The folder is inserted as given, so a caller whose id needs encoding passes it already
  // encoded, as "r%2Fo%20t" for "r/o t".
  static std::string listing(std::string_view folder) {
    return "records?scope=" + std::string(folder) + "&sort=created&dir=asc&limit=200";
  }
  // Scripts a listing that fits on one page: with no nextCursor there is nothing further to ask
  // for.
  void list(std::string_view folder, Json records) {
    answers[listing(folder)] = Json{{"records", std::move(records)}};
  }
};

Json page(const std::string& id, Json children = Json::array()) {
  return Json{{"id", id}, {"type", "page"}, {"title", id}, {"position", "a"}, {"children", std::move(children)}};
}

TEST(WorkspaceReading, AChildNamingItsAncestorIsRefusedWithASentence) {
  ScriptedWorkspace workspace;
  workspace.list("root", Json::array({page("p")}));
  // The children carry only an id and a type, so the walk has to fetch each one. It goes from root
  // to p to q, and q names p again.
  workspace.answers["records/p"] = page("p", Json::array({Json{{"id", "q"}, {"type", "page"}}}));
  workspace.answers["records/q"] = page("q", Json::array({Json{{"id", "p"}, {"type", "page"}}}));
  auto read = read_workspace_records(workspace, "root");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().status, 502);
  EXPECT_EQ(read.error().message,
            "The workspace's records contain one another in a circle, so this folder cannot be synced.");

  // A folder listing itself, and a cursor that comes back, are cycles too.
  ScriptedWorkspace folders;
  folders.list("root", Json::array({Json{{"id", "f"}, {"type", "folder"}}}));
  // The repeated id is the starting folder itself, which no listing had named before; it has to
  // count as visited from the start.
  folders.list("f", Json::array({Json{{"id", "root"}, {"type", "folder"}}}));
  EXPECT_EQ(read_workspace_records(folders, "root").error().status, 502);
  ScriptedWorkspace pages;
  pages.answers[ScriptedWorkspace::listing("root")] = Json{{"records", Json::array()}, {"nextCursor", "c1"}};
  // The page reached with cursor c1 answers c1 again, so following it would repeat the same
  // request without end. Both pages are empty, so no repeated record id can stop the walk.
  pages.answers[ScriptedWorkspace::listing("root") + "&after=c1"] = Json{{"records", Json::array()}, {"nextCursor", "c1"}};
  EXPECT_EQ(read_workspace_records(pages, "root").error().status, 502);
}

TEST(WorkspaceReading, ATreeThatNestsWithoutEndStopsAtTheDepthLimit) {
  ScriptedWorkspace workspace;
  workspace.list("root", Json::array({page("n0")}));
  // Each page names the next, from n0 up to n10000. All ids differ, so the cycle check cannot
  // fire, and the chain is far longer than the limit of 64 levels.
  for (int i = 0; i < 10000; ++i) {
    const std::string next = "n" + std::to_string(i + 1);
    workspace.answers["records/n" + std::to_string(i)] =
        page("n" + std::to_string(i), Json::array({Json{{"id", next}, {"type", "page"}}}));
  }
  auto read = read_workspace_records(workspace, "root");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "The workspace's records nest too deeply to be synced.");
  // One listing of the root plus about one fetch per level gives at most 66 requests. The bound
  // shows that the walk stops on its way down instead of reading the whole chain first.
  EXPECT_LE(workspace.asked.size(), kMaxWorkspaceDepth + 2);

  // Blocks sent whole inside their page, nested as deep as the reader takes.
  Json block = Json{{"id", "b-last"}, {"type", "paragraph"}, {"body", "x"}, {"position", "a"}};
  // Built from the inside out: b-last is innermost and b99 ends up outermost, which makes 101
  // nested blocks. They all arrive in the one answer for p, so the limit has to hold for nested
  // blocks as well as for fetched pages.
  for (int i = 0; i < 100; ++i) {
    block = Json{{"id", "b" + std::to_string(i)}, {"type", "paragraph"}, {"body", "x"}, {"position", "a"},
                 {"children", Json::array({block})}};
  }
  ScriptedWorkspace blocks;
  blocks.list("root", Json::array({page("p")}));
  blocks.answers["records/p"] = page("p", Json::array({block}));
  EXPECT_EQ(read_workspace_records(blocks, "root").error().status, 502);
}

TEST(WorkspaceReading, IdsAndCursorsTravelAsOneEncodedPathPiece) {
  ScriptedWorkspace workspace;
  // The id and the cursor hold characters that would otherwise end a path piece or start another
  // parameter: "/", "?", "#", "&" and "=".
  workspace.answers[ScriptedWorkspace::listing("r%2Fo%20t")] =
      Json{{"records", Json::array({Json{{"id", "a/../b?c#d"}, {"type", "note"}}})}, {"nextCursor", "x&y=z"}};
  workspace.answers[ScriptedWorkspace::listing("r%2Fo%20t") + "&after=x%26y%3Dz"] = Json{{"records", Json::array()}};
  workspace.answers["records/a%2F..%2Fb%3Fc%23d"] =
      Json{{"id", "a/../b?c#d"}, {"type", "note"}, {"title", "T"}, {"position", "a"}};
  auto read = read_workspace_records(workspace, "r/o t");
  ASSERT_TRUE(read) << read.error().message;
  // The result is keyed by the raw id; the encoded form exists only in the request path.
  EXPECT_EQ(read->at("a/../b?c#d").title, "T");
  // The id's slash is encoded, while the slash of the suffix stays a separator.
  EXPECT_EQ(workspace_record_path("x/y", "/links"), "records/x%2Fy/links");
}

}  // namespace
}  // namespace elvast::memory
