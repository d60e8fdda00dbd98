/*
 * Checks the life of a project from its first commit to its deletion, against a store in a
 * temporary folder and, for most tests, a real git. Projects are made through the store's own
 * functions; rows are written by direct SQL where a test needs many of them or a state those
 * functions refuse to create. Revisions matter throughout: a change must name the current one, so
 * the numbers in a test follow from the changes made before. Refusals are followed in several
 * tests by a look at what must have stayed as it was.
 */
#include "corvana/store/projects.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corvana/git/git_command.h"
#include "corvana/git/git_objects.h"
#include "corvana/store/store_test_fixture.h"
#include "corvana/store/versions.h"
#include "db/db_query.h"

namespace elvast::corvana {
namespace {

namespace fs = std::filesystem;
using testing::StoreTest;
using ::testing::IsEmpty;

class ProjectsTest : public StoreTest {
 protected:
  // Rows straight into the table, for counts no test should wait for git to make.
  void insert_projects(int count, std::string_view updated_at = "2024-01-01T00:00:00.000Z") {
    // A count of 2 gives row-0 and row-1, named row0 and row1, with one shared time. These
    // projects have no repository behind them.
    for (int i = 0; i < count; ++i) {
      sql(fmt::format("INSERT INTO corvana_projects(id,name,kind,created_at,updated_at) VALUES('row-{0}','row{0}',"
                      "'software','{1}','{1}')",
                      i, updated_at));
    }
  }
};

TEST_F(ProjectsTest, ANewProjectHasItsRepositoryFirstCommitAndOneEvent) {
  // The spaces round the name are there to be trimmed; the checks below expect "Garden".
  const Json detail = make_project("  Garden  ");
  EXPECT_EQ(detail["name"], "Garden");
  EXPECT_EQ(detail["revision"], 0);
  EXPECT_EQ(detail["kind"], "software");
  EXPECT_EQ(detail["kindTitle"], "Software");
  // The default entry is shown although none was sent; entryChosen is what tells a default from a
  // choice.
  EXPECT_EQ(detail["entry"], "index.html");
  EXPECT_EQ(detail["entryDefault"], "index.html");
  EXPECT_EQ(detail["entryChosen"], false);
  EXPECT_EQ(detail["viewer"], "preview");
  EXPECT_EQ(detail["accepted"], nullptr);
  EXPECT_EQ(detail["versionCount"], 0);
  EXPECT_EQ(detail["openContributions"], 0);
  EXPECT_EQ(detail["createdAt"], detail["updatedAt"]);
  EXPECT_THAT(detail["versions"], IsEmpty());
  EXPECT_THAT(detail["contributions"], IsEmpty());
  EXPECT_EQ(detail["engine"], git_engine_status(store()));
  ASSERT_EQ(detail["events"].size(), 1u);
  const Json& event = detail["events"][0];
  EXPECT_EQ(event["kind"], "project.created");
  EXPECT_EQ(event["actor"], "person:Dana K.");
  EXPECT_EQ(event["data"]["name"], "Garden");
  EXPECT_EQ(event["data"]["kind"], "software");
  // Ties the three places together: the event, the detail and, through the log below, the
  // repository must agree on one commit.
  EXPECT_EQ(detail["main"], event["data"]["commit"]);

  const std::string main = detail["main"];
  // The fields are subject, author, parents and tree. Nothing stands between the two bars after
  // the author because a root commit has no parents, and the last field is git's well-known id of
  // the empty tree.
  auto shown = git_output(engine(), repository(detail["id"].get<std::string>()),
                          {"log", "-1", "--format=%s|%an <%ae>|%P|%T", main});
  ASSERT_TRUE(shown);
  // git itself drops the trailing "." of an author name.
  EXPECT_EQ(shown->output,
            "Project Garden created|Dana K <dana-k@person.elvast.invalid>||4b825dc642cb6eb9a060e54bf8d69288fbee4904\n");
}

TEST_F(ProjectsTest, NamesFollowTheirRules) {
  // One and 64 characters are the two ends of the allowed length. "site.GIT" passes because the
  // forbidden ending is matched by case.
  for (std::string name : {std::string("a"), std::string(64, 'b'), std::string("site.GIT"), std::string("a.b"),
                           std::string("A_b-c.9")}) {
    // These are all made in one store, so the names must also differ when case is ignored.
    auto created = create_project(store(), Json{{"name", name}});
    EXPECT_TRUE(created) << name << ": " << (created ? "" : created.error().message);
  }
  const ApiError bad = api_error(400, "Use 1\u201364 letters, digits, dots, dashes or underscores, starting with a letter or digit.");
  // Breaks one rule at a time: 65 characters, a dash in front, a space, a letter outside ASCII,
  // the ending, the double dot and a name that is empty once trimmed.
  for (std::string name : {std::string(65, 'c'), std::string("-garden"), std::string("my garden"),
                           std::string("jard\u00edn"), std::string("site.git"), std::string("a..b"), std::string("  ")}) {
    EXPECT_EQ(failure(create_project(store(), Json{{"name", name}})), bad) << name;
  }
  // A name that is missing or not text gets its own message, apart from the one for text that
  // breaks the rules.
  EXPECT_EQ(failure(create_project(store(), Json{{"name", 5}})), api_error(400, "Give the project a name."));
  EXPECT_EQ(failure(create_project(store(), Json::object())), api_error(400, "Give the project a name."));
  EXPECT_EQ(failure(create_project(store(), Json{{"name", "ok"}, {"colour", "red"}})),
            api_error(400, "Provide only the supported fields."));
  // The project "a" was made in the first loop, so "A" clashes with it.
  EXPECT_EQ(failure(create_project(store(), Json{{"name", "A"}})),
            api_error(409, "You already have a project with this name."));
}

TEST_F(ProjectsTest, FieldsAreParsedCutAndShown) {
  // Trimming comes before the cut to 200. The other way round, the two leading spaces would use up
  // part of the limit and leave 198 letters.
  const Json described = make_project("one", Json{{"description", "  " + std::string(300, 'd') + " "}});
  EXPECT_EQ(described["description"], std::string(200, 'd'));
  // Creation treats a description that is not text as none, while a change of settings refuses it.
  EXPECT_EQ(make_project("two", Json{{"description", 42}})["description"], "");

  // The leading "./" is dropped before the entry is stored.
  const Json chosen = make_project("three", Json{{"entry", "./docs/index.html"}});
  EXPECT_EQ(chosen["entry"], "docs/index.html");
  EXPECT_EQ(chosen["entryChosen"], true);
  EXPECT_EQ(chosen["viewer"], "preview");

  // The viewer follows the entry: a Markdown file is shown as a document, where the HTML entry
  // above gave a preview. The default does not change with the choice.
  const Json notes = make_project("four", Json{{"entry", "notes/readme.md"}});
  EXPECT_EQ(notes["entryDefault"], "index.html");
  EXPECT_EQ(notes["viewer"], "document");

  // These kinds have no default entry, so with none sent there is nothing to view and the viewer
  // is null too.
  for (const char* kind : {"game", "other"}) {
    const Json detail = make_project(std::string("k-") + kind, Json{{"kind", kind}});
    EXPECT_EQ(detail["entry"], nullptr);
    EXPECT_EQ(detail["entryDefault"], nullptr);
    EXPECT_EQ(detail["viewer"], nullptr);
  }
  EXPECT_EQ(make_project("film", Json{{"kind", "film"}})["viewer"], "media");
  // Kinds are matched by case, so "Software" is refused even though it is the title shown for
  // "software".
  EXPECT_EQ(failure(create_project(store(), Json{{"name", "x"}, {"kind", "Software"}})).status, 400);
  EXPECT_EQ(failure(create_project(store(), Json{{"name", "x"}, {"entry", "app.js"}})).status, 400);

  // Only rows written by other means can hold these.
  const std::string id = notes["id"];
  // Both values are ones the store refuses in a request. Reading such a row must still work and
  // fall back to a plain title and nulls.
  sql("UPDATE corvana_projects SET kind='Software', entry='main.js' WHERE id='" + id + "'");
  const Json odd = *read_project_detail(store(), id);
  EXPECT_EQ(odd["kindTitle"], "Project");
  EXPECT_EQ(odd["entryDefault"], nullptr);
  EXPECT_EQ(odd["viewer"], nullptr);
}

TEST_F(ProjectsTest, FiftyProjectsAtMostAndNothingMadeForTheOneRefused) {
  // The 48 rows and the two projects made below add up to the limit of 50, so the next one is the
  // first to be refused.
  insert_projects(48);
  make_project("forty-nine");
  make_project("fifty");
  EXPECT_EQ(failure(create_project(store(), Json{{"name", "fifty-one"}})),
            api_error(409, "You have reached 50 projects on this computer. Delete one before creating another."));
  std::size_t repositories = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root() / "projects")) ++repositories;
  // The bare rows have no folders, so just the two projects made through the store count. A third
  // folder would mean that git ran before the limit was checked.
  EXPECT_EQ(repositories, 2u);
}

TEST_F(ProjectsTest, OverviewListsTheMostRecentlyChangedFirst) {
  // Their time lies in 2024, so the project made next is the most recently changed.
  insert_projects(2);
  const std::string newest = make_project("newest")["id"];
  auto overview = list_projects(store());
  ASSERT_TRUE(overview) << overview.error().message;
  const Json& projects = (*overview)["projects"];
  ASSERT_EQ(projects.size(), 3u);
  EXPECT_EQ(projects[0]["id"], newest);
  EXPECT_EQ(projects[1]["id"], "row-0");  // same instant: by id
  EXPECT_EQ(projects[2]["id"], "row-1");
  EXPECT_EQ(projects[1]["main"], nullptr);  // no repository behind a bare row
  // Pins the numbers sent to the window, of which the file and history limits are written out by
  // hand in list_projects.
  EXPECT_EQ((*overview)["limits"],
            (Json{{"projects", 50}, {"fileBytes", 524288}, {"viewBytes", 16777216}, {"history", 100}}));
  EXPECT_EQ((*overview)["person"], (Json{{"kind", "person"}, {"name", "Dana K."}}));
  EXPECT_EQ((*overview)["root"], root().string());
}

TEST_F(ProjectsTest, SettingsChangeUnderTheRevisionCheck) {
  const std::string id = make_project("garden", Json{{"entry", "a.md"}})["id"];
  // A body with the revision alone is accepted and still moves the number from 0 to 1; the event
  // then shows null for the settings that were not sent.
  auto bumped = update_project_settings(store(), id, Json{{"revision", 0}});
  ASSERT_TRUE(bumped) << bumped.error().message;
  EXPECT_EQ((*bumped)["revision"], 1);
  EXPECT_EQ((*bumped)["events"][0]["kind"], "settings.changed");
  EXPECT_EQ((*bumped)["events"][0]["data"], (Json{{"kind", nullptr}, {"entry", nullptr}, {"description", nullptr}}));

  // A null means something different from a missing key: it sets the entry and the kind back to
  // their defaults.
  auto cleared = update_project_settings(
      store(), id, Json{{"revision", 1}, {"entry", nullptr}, {"kind", nullptr}, {"description", "  new  "}});
  ASSERT_TRUE(cleared);
  EXPECT_EQ((*cleared)["entry"], "index.html");
  EXPECT_EQ((*cleared)["entryChosen"], false);
  EXPECT_EQ((*cleared)["kind"], "software");
  EXPECT_EQ((*cleared)["description"], "new");
  // The event holds what was parsed: a null kind turns into "software", while a null entry stays
  // null and its default appears just in the detail.
  EXPECT_EQ((*cleared)["events"][0]["data"], (Json{{"kind", "software"}, {"entry", nullptr}, {"description", "new"}}));

  // A revision that is not a whole number within range is treated as not sent: text, a fraction
  // and the largest unsigned 64-bit value get the same 428.
  const ApiError missing = api_error(428, "Send the project revision you are looking at.");
  EXPECT_EQ(failure(update_project_settings(store(), id, Json{{"revision", "2"}})), missing);
  EXPECT_EQ(failure(update_project_settings(store(), id, Json{{"revision", 0.5}})), missing);
  EXPECT_EQ(failure(update_project_settings(store(), id, Json{{"revision", 18446744073709551615u}})), missing);
  // Two changes have brought the project to revision 2, so 1 is out of date although the kind
  // itself is valid.
  EXPECT_EQ(failure(update_project_settings(store(), id, Json{{"revision", 1}, {"kind", "film"}})),
            api_error(409, "This project changed since you opened it. Refresh before continuing."));
  EXPECT_EQ(failure(update_project_settings(store(), id, Json{{"revision", 2}, {"name", "x"}})),
            api_error(400, "Provide only the supported fields."));
  EXPECT_EQ(failure(update_project_settings(store(), "nope", Json{{"revision", 2}})),
            api_error(404, "That project is not on this computer."));
  // After the refusals above neither the number nor the kind may have moved.
  EXPECT_EQ(revision(id), 2);
  EXPECT_EQ((*read_project_detail(store(), id))["kind"], "software");

  // Only text changes the description; anything else is refused and the
  // stored one kept.
  for (const Json& not_text : {Json(42), Json::array({"new"}), Json::object(), Json(nullptr), Json(true)}) {
    EXPECT_EQ(failure(update_project_settings(store(), id, Json{{"revision", 2}, {"description", not_text}})),
              api_error(400, "Write the description as text."))
        << not_text;
  }
  EXPECT_EQ((*read_project_detail(store(), id))["description"], "new");
  EXPECT_EQ(revision(id), 2);
  // Empty text is the way to clear a description; the null in the loop above was refused.
  auto emptied = update_project_settings(store(), id, Json{{"revision", 2}, {"description", ""}});
  ASSERT_TRUE(emptied);
  EXPECT_EQ((*emptied)["description"], "");
}

TEST_F(ProjectsTest, DeleteNeedsConfirmationAndNoReleases) {
  const std::string id = make_project("garden")["id"];
  const Json open = start(id);
  // One contribution stays open and one is rejected, so the project has work in two states when
  // its deletion is tried.
  const Json rejected = start(id);
  ASSERT_TRUE(reject_contribution(store(), id, rejected["id"].get<std::string>(), Json{{"revision", revision(id)}}));

  const ApiError confirm = api_error(400, "Confirm the deletion of this project.");
  // Just the boolean true confirms. A missing key, a text, a number and false are refused alike.
  for (const Json& body : {Json::object(), Json{{"confirmDelete", "yes"}}, Json{{"confirmDelete", 1}},
                           Json{{"confirmDelete", false}}}) {
    EXPECT_EQ(failure(delete_project(store(), id, body)), confirm) << body;
  }
  EXPECT_EQ(failure(delete_project(store(), id, Json{{"confirmDelete", true}, {"also", 1}})),
            api_error(400, "Provide only the supported fields."));

  // The record is a mere stub, which is enough because the deletion counts release rows and does
  // not read them.
  sql("INSERT INTO corvana_releases(id,project_id,record,fingerprint) VALUES('r1','" + id + "','{}','x')");
  EXPECT_EQ(failure(delete_project(store(), id, Json{{"confirmDelete", true}})),
            api_error(409, "This project has immutable releases. Its source and release history must be retained."));
  // The refusal must come before anything is removed, so both the folder and the row are still
  // there.
  EXPECT_TRUE(fs::is_directory(repository(id)));
  EXPECT_TRUE(read_project_detail(store(), id));

  // Releases cannot be removed by any statement, so the test opens a fresh
  // store for the deletion.
  StoreTest::TearDown();
  fs::remove_all(root());
  SetUp();
  // The name "garden" can be used again because the store is new and empty.
  const std::string second = make_project("garden")["id"];
  const Json work = start(second);
  ASSERT_TRUE(delete_project(store(), second, Json{{"confirmDelete", true}}));
  // The row, the repository and the contribution's folder go together.
  EXPECT_FALSE(fs::exists(repository(second)));
  EXPECT_FALSE(fs::exists(folder_of(work)));
  EXPECT_EQ(failure(read_project_detail(store(), second)), api_error(404, "That project is not on this computer."));
  // The detail now answers 404, so the events are read straight from their table. They outlive the
  // project, in the order they were written.
  auto held = store().lock_connection();
  auto kinds = query_text_column(held.connection(), "SELECT kind FROM corvana_events WHERE project_id=? ORDER BY seq",
                                 second);
  EXPECT_THAT(*kinds, ::testing::ElementsAre("project.created", "contribution.started"));
  (void)open;
}

TEST_F(ProjectsTest, DetailShowsTheFortyNewestEventsAndTheAcceptedVersion) {
  const std::string id = make_project("garden")["id"];
  // The 99 notes and the creation event are far more than the 40 shown. Written directly, they
  // leave the revision at 0, which is why create_version is sent 0 below.
  for (int i = 0; i < 99; ++i) {
    sql("INSERT INTO corvana_events(project_id,kind,actor,data,created_at) VALUES('" + id +
        "','note','person:Dana','{}','x')");
  }
  auto recorded = create_version(store(), id, Json{{"revision", 0}, {"label", "0.1"}});
  ASSERT_TRUE(recorded) << recorded.error().message;
  const std::string version = (*recorded)["version"];
  // Recording the version moved the revision to 1, so that is the number accepting it has to name.
  auto accepted = accept_version(store(), id, version, Json{{"revision", 1}});
  ASSERT_TRUE(accepted) << accepted.error().message;
  const Json& detail = *accepted;
  ASSERT_EQ(detail["events"].size(), 40u);
  // Newest first means falling sequence numbers. The notes all carry the same time text, so the
  // time could not order them.
  EXPECT_GT(detail["events"][0]["seq"].get<int>(), detail["events"][1]["seq"].get<int>());
  EXPECT_EQ(detail["events"][0]["kind"], "version.accepted");
  EXPECT_EQ(detail["accepted"]["versionId"], version);
  EXPECT_EQ(detail["accepted"]["label"], "0.1");
  EXPECT_EQ(detail["versions"][0]["accepted"], true);
  EXPECT_EQ(detail["versionCount"], 1);

  // Takes away the accepted version's row directly and puts another version in its place. The
  // detail must then show no accepted version, and must not take v2 for it.
  sql("DELETE FROM corvana_versions WHERE id='" + version + "'");
  sql("INSERT INTO corvana_versions(id,project_id,commit_sha,recorded_by,created_at) VALUES('v2','" + id +
      "','c','person:Dana','x')");
  const Json gone = *read_project_detail(store(), id);
  EXPECT_EQ(gone["accepted"], nullptr);
  EXPECT_EQ(gone["versions"][0]["accepted"], false);
}

// Stands outside the fixture because it opens the same folder twice, first with git and then
// without.
TEST(ProjectsWithoutGit, ShowWithoutAMainLine) {
  TempFolder folder;
  auto with_git = open_corvana_store(folder / "corvana", "Dana");
  ASSERT_TRUE(with_git);
  const std::string id = (*create_project(**with_git, Json{{"name", "garden"}}))["id"];
  // Closes the first store before the second one opens the same folder.
  with_git->reset();
  // A default GitSearch finds no git here, as the engine status below confirms.
  auto without = open_corvana_store(folder / "corvana", "Dana", GitSearch{});
  ASSERT_TRUE(without);
  auto detail = read_project_detail(**without, id);
  // Reading a project must not depend on git: the detail succeeds, and just the tip of main is
  // given as null.
  ASSERT_TRUE(detail) << detail.error().message;
  EXPECT_EQ((*detail)["main"], nullptr);
  EXPECT_EQ((*detail)["engine"]["available"], false);
}

}  // namespace
}  // namespace elvast::corvana
