/*
 * Checks the store from opening to its rows: folders and schema, the late search for git, the
 * append-only event log, the contribution folder lookups, and how actors are parsed and turned
 * into author emails. The opening cases build their own store in a temporary folder, some with a
 * shell script in git's place, while the fixture cases work on a ready store with real projects
 * and contributions. Cases that hold the connection lock call functions that take a connection,
 * because those that take the store may lock the same non-recursive mutex themselves.
 */
#include "corvana/store/corvana_store.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/agent_folders.h"
#include "core/store_failures.h"
#include "corvana/store/corvana_events.h"
#include "corvana/store/corvana_rows.h"
#include "corvana/store/store_test_fixture.h"
#include "corvana/store/versions.h"
#include "db/db_query.h"

namespace elvast::corvana {
namespace {

namespace fs = std::filesystem;
using testing::StoreTest;
using testing::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Leaves out SQLite's own objects, such as the sequence table that AUTOINCREMENT brings and the
// automatic indexes behind UNIQUE. A failed query gives an empty list, which the superset check in
// the caller would then report.
std::vector<std::string> schema_names(CorvanaStore& store) {
  auto held = store.lock_connection();
  return query_text_column(held.connection(), "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name")
      .value_or(std::vector<std::string>{});
}

TEST(OpenCorvanaStore, MakesItsFoldersAndSchemaAndOpensAgainUnchanged) {
  TempFolder folder;
  auto first = open_corvana_store(folder / "corvana", "Dana");
  ASSERT_TRUE(first) << first.error().message;
  for (const char* entry : {"projects", "work"}) {
    EXPECT_TRUE(fs::is_directory(folder / "corvana" / entry)) << entry;
  }
  // A superset, so a table or index added later does not break this case; the second opening below
  // is compared with the full list instead.
  const auto names = schema_names(**first);
  EXPECT_THAT(names, ::testing::IsSupersetOf({"corvana_projects", "corvana_project_names", "corvana_versions",
                                              "corvana_version_labels", "corvana_contributions",
                                              "corvana_contributions_project", "corvana_events",
                                              "corvana_events_project", "corvana_events_no_delete",
                                              "corvana_events_no_update", "corvana_releases",
                                              "corvana_release_no_update", "corvana_release_no_delete"}));
  // Drops the handle to the first store before the same folder is opened again, so the second
  // opening starts from what is on disk.
  first->reset();
  auto second = open_corvana_store(folder / "corvana", "Dana");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(schema_names(**second), names);
  EXPECT_EQ((*second)->default_actor(), (CorvanaActor{"person", "Dana"}));
  EXPECT_EQ(corvana_work_folders(**second), std::set<fs::path>{folder / "corvana/work"});
}

// The projects folder is the first one made, so the failure comes before the connection is opened
// and no database file may appear.
TEST(OpenCorvanaStore, AFileInThePlaceOfTheProjectsFolderFailsBeforeTheDatabase) {
  TempFolder folder;
  write_file(folder / "corvana/projects", "not a folder");
  auto store = open_corvana_store(folder / "corvana", "Dana");
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().status, 503);
  EXPECT_THAT(store.error().message, ::testing::StartsWith("Memory on this computer could not reach its files ("));
  EXPECT_FALSE(fs::exists(folder / "corvana/corvana.sqlite"));
}

TEST(OpenCorvanaStore, OpensWithoutGitAndSaysWhy) {
  TempFolder folder;
  // An empty search finds no git, yet opening succeeds because nothing is looked for until the
  // status is asked. The same sentence then has to come back through the status, the 503 of
  // require_git_engine and the refusal to create a project.
  auto store = open_corvana_store(folder / "corvana", "Dana", GitSearch{});
  ASSERT_TRUE(store) << store.error().message;
  EXPECT_EQ(git_engine_status(**store),
            (Json{{"available", false}, {"engine", "git"}, {"version", nullptr}, {"reason", kGitNotInstalled}}));
  auto required = require_git_engine(**store);
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error(), api_error(503, kGitNotInstalled));
  EXPECT_EQ(create_project(**store, Json{{"name", "garden"}}).error(), api_error(503, kGitNotInstalled));
}

// Opening is on the program's way to its first window, and most starts never
// touch a project: git is asked for the first time something needs it, once.
TEST(OpenCorvanaStore, LooksForGitOnlyWhenFirstNeededAndThenOnce) {
  TempFolder folder;
  const fs::path asked = folder / "asked";
  // The script adds its arguments to a file as one line per run, so the number of lines is the
  // number of times git was started.
  write_file(folder / "bin/git", "#!/bin/sh\necho \"$@\" >> '" + asked.string() + "'\necho 'git version 9.8.7'\n");
  fs::permissions(folder / "bin/git", fs::perms::owner_all);
  auto store = open_corvana_store(folder / "corvana", "Dana", GitSearch{(folder / "bin").string(), {}});
  ASSERT_TRUE(store) << store.error().message;
  // Neither the script's record nor the engine folder exists yet: opening alone ran nothing and
  // prepared nothing for git.
  EXPECT_FALSE(fs::exists(asked));
  EXPECT_FALSE(fs::exists(folder / "corvana/engine"));
  // The first question starts the search; the require call after it has to reuse that result.
  EXPECT_EQ(git_engine_status(**store)["version"], "9.8.7");
  ASSERT_TRUE(require_git_engine(**store));
  EXPECT_TRUE(fs::is_directory(folder / "corvana/engine/no-hooks"));
  EXPECT_TRUE(fs::is_directory(folder / "corvana/engine/tmp"));
  // Only the end of the line is compared, which leaves room for options before --version. One
  // newline in the file means one run for both questions.
  EXPECT_THAT(testing::read_file(asked), ::testing::EndsWith("--version\n"));
  EXPECT_EQ(std::ranges::count(testing::read_file(asked), '\n'), 1);
}

// The git found once runs outside any wall for the store's whole life: once
// a grant takes in its folder an agent may have replaced it, so it is looked
// for again, and one found only there is not used.
TEST(OpenCorvanaStore, LooksForGitAgainOnceItsFolderIsAnAgents) {
  TempFolder folder;
  write_file(folder / "tools/bin/git", "#!/bin/sh\necho 'git version 9.8.7'\n");
  fs::permissions(folder / "tools/bin/git", fs::perms::owner_all);
  auto store = open_corvana_store(folder / "corvana", "Dana", GitSearch{(folder / "tools/bin").string(), {}});
  ASSERT_TRUE(store) << store.error().message;
  ASSERT_TRUE(require_git_engine(**store));
  // The grant names the parent folder "tools" while git lies in "tools/bin", so this also checks
  // that folders below a granted one count. The next call turns down the engine it had, searches
  // again, finds only the same git and so ends with the reason instead.
  AgentFolderSource grants([&] { return std::vector<fs::path>{folder / "tools"}; });
  auto required = require_git_engine(**store);
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error(), api_error(503, kGitNotInstalled));
  EXPECT_EQ(git_engine_status(**store)["available"], false);
}

class CorvanaStoreTest : public StoreTest {};

TEST_F(CorvanaStoreTest, EngineStatusNamesTheVersion) {
  const Json status = git_engine_status(store());
  EXPECT_EQ(status["available"], true);
  EXPECT_EQ(status["reason"], nullptr);
  EXPECT_EQ(status["version"], engine().version);
  // The version is the bare number, without the words git prints before it.
  EXPECT_FALSE(engine().version.starts_with("git version"));
}

// Two halves: the triggers refuse any change to the log, then the project is deleted and the log
// must still be whole while the rows that refer to the project are gone.
TEST_F(CorvanaStoreTest, EventsAreAppendOnlyAndOutliveTheirProject) {
  const Json project = make_project("garden");
  const std::string id = project["id"];
  start(id);
  ASSERT_TRUE(create_version(store(), id, Json{{"revision", revision(id)}}));
  {
    // The lock ends with this block. It is taken again further down, and the mutex behind it
    // cannot be locked twice by one thread.
    auto held = store().lock_connection();
    // The triggers fire for each row touched, so the events recorded above are needed: on an empty
    // table both statements would succeed.
    for (const char* change : {"DELETE FROM corvana_events", "UPDATE corvana_events SET kind='x'"}) {
      auto refused = held.connection().execute_batch(change);
      ASSERT_FALSE(refused) << change;
      EXPECT_EQ(refused.error().message, "Corvana events are append-only.");
    }
  }
  sql("DELETE FROM corvana_projects WHERE id='" + id + "'");
  auto held = store().lock_connection();
  // A table name cannot be a bound parameter, so it is joined into the text; the project id is
  // bound.
  auto count = [&](std::string_view table) {
    return query_optional(held.connection(), "SELECT count(*) FROM " + std::string(table) + " WHERE project_id=?",
                          [](const DbRow& row) { return row.integer(0); }, id)
        ->value_or(-1);
  };
  // Contributions and versions go by ON DELETE CASCADE, which also shows that foreign keys are
  // switched on for this connection.
  EXPECT_EQ(count("corvana_contributions"), 0);
  EXPECT_EQ(count("corvana_versions"), 0);
  EXPECT_EQ(count("corvana_events"), 3);  // created, contribution started, version recorded
}

// A release blocks the deletion of its project instead of going with it, unlike versions and
// contributions.
TEST_F(CorvanaStoreTest, AProjectWithReleasesCannotBeDeletedByTheDatabase) {
  const std::string id = make_project("garden")["id"];
  sql("INSERT INTO corvana_releases(id,project_id,record,fingerprint) VALUES('r1','" + id + "','{}','x')");
  auto held = store().lock_connection();
  auto refused = held.connection().execute("DELETE FROM corvana_projects WHERE id=?", id);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_constraint());
  // The release cannot be deleted first to clear the way either.
  EXPECT_FALSE(held.connection().execute("DELETE FROM corvana_releases"));
}

TEST_F(CorvanaStoreTest, ContributionFoldersAreFoundOnlyForTheirContribution) {
  const std::string id = make_project("garden")["id"];
  const std::string other = make_project("other")["id"];
  const Json status = start(id);
  const std::string contribution = status["id"];
  EXPECT_EQ(open_contribution_folder(store(), id, contribution), folder_of(status));
  EXPECT_EQ(existing_contribution_folder(store(), contribution), folder_of(status));
  // The contribution exists, but under the first project; asking through another gives the same
  // 404 as an unknown id.
  EXPECT_EQ(failure(open_contribution_folder(store(), other, contribution)),
            api_error(404, "That contribution is not in this project."));

  // With the row still open and only the folder gone, one lookup explains itself with a 409 and
  // the other just returns none.
  fs::remove_all(folder_of(status));
  EXPECT_EQ(failure(open_contribution_folder(store(), id, contribution)),
            api_error(409, "This contribution's folder is missing. A capture with files recreates it."));
  EXPECT_FALSE(existing_contribution_folder(store(), contribution));

  // The folder is put back before the rejection. The state is checked ahead of the folder, so the
  // answer below names the decision whether or not the folder is still there.
  fs::create_directories(folder_of(status));
  ASSERT_TRUE(reject_contribution(store(), id, contribution, Json{{"revision", revision(id)}}));
  EXPECT_EQ(failure(open_contribution_folder(store(), id, contribution)),
            api_error(409, "This contribution was decided. Reopen it to work on it again."));

  // The reverse case: a folder without a row is not taken for a contribution's.
  fs::create_directories(root() / "work" / "no-such-row");
  EXPECT_FALSE(existing_contribution_folder(store(), "no-such-row"));
}

TEST_F(CorvanaStoreTest, RowsReadTheirColumnsAndEventsTheirData) {
  const std::string id = make_project("garden")["id"];
  // Three conflicts texts: one that is not JSON, one array of strings, and one array holding a
  // number. Only the second yields an entry; the others read as empty without failing the row.
  sql("INSERT INTO corvana_contributions(id,project_id,title,actor_kind,actor_name,base_sha,tip_sha,state,conflicts,"
      "created_at,updated_at) VALUES('c1','" + id + "','t','agent','Tibrel','b','b','open','not json','x','x'),"
      "('c2','" + id + "','t','agent','Tibrel','b','b','open','[\"a.txt\"]','x','x'),"
      "('c3','" + id + "','t','agent','Tibrel','b','b','open','[1]','x','x')");
  // Both versions share one creation time so that the id has to decide the order. Their commits
  // differ because a project may record a commit only once.
  sql("INSERT INTO corvana_versions(id,project_id,commit_sha,recorded_by,created_at) VALUES"
      "('v-a','" + id + "','1','person:Dana','2024-01-01T00:00:00.000Z'),('v-b','" + id +
      "','2','person:Dana','2024-01-01T00:00:00.000Z')");
  auto held = store().lock_connection();
  auto& connection = held.connection();
  EXPECT_THAT(read_contribution(connection, "c1", id)->conflicts, IsEmpty());
  EXPECT_THAT(read_contribution(connection, "c2", id)->conflicts, ElementsAre("a.txt"));
  EXPECT_THAT(read_contribution(connection, "c3", id)->conflicts, IsEmpty());
  EXPECT_EQ(failure(read_contribution(connection, "c1", "another")), api_error(404, "That contribution is not in this project."));
  EXPECT_EQ(failure(read_project(connection, "nope")), api_error(404, "That project is not on this computer."));

  auto versions = list_versions(connection, id);
  ASSERT_TRUE(versions);
  ASSERT_EQ(versions->size(), 2u);
  EXPECT_EQ((*versions)[0].id, "v-b");  // same instant: by id, descending

  // Raising the revision of a project that does not exist succeeds, so this call cannot serve as a
  // check that the project is there.
  ASSERT_TRUE(bump_project_revision(connection, "no-such-project"));
  // The keys are given as b, then a, to show below that they are stored in sorted order.
  ASSERT_TRUE(append_project_event(connection, id, "note", CorvanaActor{"agent", "Tibrel"}, Json{{"b", 1}, {"a", nullptr}}));
  // Written by plain SQL to get text into the data column that is not JSON.
  ASSERT_TRUE(connection.execute_batch("INSERT INTO corvana_events(project_id,kind,actor,data,created_at) VALUES('" +
                                      id + "','broken','person:Dana','{not json','x')"));
  // Newest first: the broken event was inserted last and comes at index 0 with null data, still
  // listed; the note follows at index 1. The limit of 2 leaves out the older event of the
  // project's creation.
  auto events = newest_project_events(connection, id, 2);
  ASSERT_TRUE(events);
  EXPECT_EQ((*events)[0]["data"], nullptr);
  EXPECT_EQ((*events)[1]["actor"], "agent:Tibrel");
  EXPECT_EQ((*events)[1]["data"], (Json{{"a", nullptr}, {"b", 1}}));
  // Comparing parsed objects does not show key order, so the stored text itself is read.
  auto stored = query_text_column(connection, "SELECT data FROM corvana_events WHERE kind='note'");
  EXPECT_THAT(*stored, ElementsAre("{\"a\":null,\"b\":1}"));
}

// Each case gives a body and either the actor expected from it or the sentence of its 400 refusal;
// the refusal stays empty where an actor is expected.
TEST(ParseActor, ReadsPersonsAndAgentsFromTheBody) {
  const CorvanaActor dana{"person", "Dana"};
  struct Case {
    Json body;
    std::optional<CorvanaActor> actor;
    std::string_view refusal;
  };
  // A body without an actor, with a null one, or that is no object falls back to the default
  // actor. The kind is matched exactly, so "Agent" is refused, while one that is not text counts
  // as a person. Names are trimmed and unknown keys ignored; a missing or blank name, or one with
  // a control character such as a tab or U+0085, is refused. A name of 61 characters is cut to 60,
  // not refused.
  const Case cases[] = {
      {Json{{"title", "x"}}, dana, ""},
      {Json{{"actor", nullptr}}, dana, ""},
      {Json::array({1, 2}), dana, ""},
      {Json{{"actor", "Sam"}}, std::nullopt, "An actor is a person or an agent with a name."},
      {Json{{"actor", {{"kind", "Agent"}, {"name", "Sam"}}}}, std::nullopt, "An actor is a person or an agent."},
      {Json{{"actor", {{"kind", 7}, {"name", "Sam"}}}}, CorvanaActor{"person", "Sam"}, ""},
      {Json{{"actor", {{"kind", "agent"}, {"name", " Tibrel "}, {"x", 1}}}}, CorvanaActor{"agent", "Tibrel"}, ""},
      {Json{{"actor", {{"kind", "agent"}}}}, std::nullopt, "Name the actor in up to 60 characters."},
      {Json{{"actor", {{"name", "   "}}}}, std::nullopt, "Name the actor in up to 60 characters."},
      {Json{{"actor", {{"name", "a\tb"}}}}, std::nullopt, "Name the actor in up to 60 characters."},
      {Json{{"actor", {{"name", "a\u0085b"}}}}, std::nullopt, "Name the actor in up to 60 characters."},
      {Json{{"actor", {{"name", std::string(61, 'n')}}}}, CorvanaActor{"person", std::string(60, 'n')}, ""},
  };
  for (const auto& c : cases) {
    auto actor = parse_actor(dana, c.body);
    if (c.actor) {
      ASSERT_TRUE(actor) << c.body;
      EXPECT_EQ(*actor, *c.actor) << c.body;
    } else {
      EXPECT_EQ(actor.error(), api_error(400, c.refusal)) << c.body;
    }
  }
}

// Two spaces give two hyphens, so runs are not merged, but hyphens at either end are dropped. A
// letter outside ASCII is not carried over, a name with nothing left becomes "actor", and 60
// characters are cut to 40. The kind becomes part of the domain, which keeps a person and an agent
// of the same name apart.
TEST(ActorAuthorEmail, KeepsLowercaseLettersDigitsAndHyphens) {
  EXPECT_EQ(actor_author_email({"person", "Dana K."}), "dana-k@person.elvast.invalid");
  EXPECT_EQ(actor_author_email({"agent", "Tibrel"}), "tibrel@agent.elvast.invalid");
  EXPECT_EQ(actor_author_email({"person", "--Ana--"}), "ana@person.elvast.invalid");
  EXPECT_EQ(actor_author_email({"person", "\u00c9lodie"}), "lodie@person.elvast.invalid");
  EXPECT_EQ(actor_author_email({"person", "!!!"}), "actor@person.elvast.invalid");
  EXPECT_EQ(actor_author_email({"person", std::string(60, 'x')}), std::string(40, 'x') + "@person.elvast.invalid");
  EXPECT_EQ(actor_author_email({"person", "a  b"}), "a--b@person.elvast.invalid");
}

}  // namespace
}  // namespace elvast::corvana
