/*
 * Lists, creates, changes and deletes projects, each of which is a database row with a bare git
 * repository in a folder named by its id. Creating makes the repository before the row, and
 * deleting removes the row before the folders, so a step that fails in between leaves a stray
 * folder and not a row without its repository. Changes and deletions go through
 * begin_project_change, while creation takes the repository lock itself. Creating and changing
 * both answer with the detail, read anew after the write, so the connection has to be let go
 * before that read.
 */
#include "corvana/store/projects.h"

#include <system_error>

#include "core/json.h"
#include "core/text.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "corvana/fields/project_fields.h"
#include "corvana/git/git_objects.h"
#include "corvana/store/contribution_json.h"
#include "corvana/store/corvana_events.h"
#include "corvana/store/corvana_rows.h"
#include "corvana/store/corvana_store.h"
#include "corvana/store/project_change.h"
#include "corvana/store/project_json.h"
#include "corvana/store/request_body.h"
#include "corvana/store/store_json.h"
#include "db/db_failure.h"
#include "db/db_query.h"

namespace elvast::corvana {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBadName =
    "Use 1\u201364 letters, digits, dots, dashes or underscores, starting with a letter or digit.";

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// 1 to 64 bytes of ASCII letters, digits, "-", "." and "_", beginning with a
// letter or digit; never ending in ".git" nor holding "..", so the name can
// never pass for a repository folder or a way out of one.
bool is_project_name(std::string_view name) {
  // The test for an empty name has to stand before front(), which is undefined on an empty view.
  if (name.empty() || name.size() > 64 || !is_ascii_alnum(name.front())) return false;
  for (char c : name) {
    if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  // The ending is matched by case: "site.git" is refused and "site.GIT" passes. A single dot
  // inside is fine, so "a.b" passes and "a..b" does not.
  return !name.ends_with(".git") && name.find("..") == std::string_view::npos;
}

std::expected<std::string, ApiError> parse_project_name(const Json& body) {
  const Json* value = body_member(body, "name");
  if (value == nullptr || !value->is_string()) return std::unexpected(api_error(400, "Give the project a name."));
  // Trimming comes before the rules, so "  Garden  " is kept as "Garden". A name of spaces alone
  // becomes empty and is refused as a bad name, not as a missing one.
  std::string name = trim_unicode(value->get_ref<const std::string&>());
  if (!is_project_name(name)) return std::unexpected(api_error(400, kBadName));
  return name;
}

// Works on a connection the caller already holds, so the project, its lists and its events are
// read under one hold. An unknown id ends it at the first read.
std::expected<Json, ApiError> detail_of(CorvanaStore& store, DbConnection& connection, std::string_view project_id) {
  auto project = TRY(read_project(connection, project_id));
  auto detail = TRY(project_json(store, connection, project));
  Json versions = Json::array();
  // The project is handed over with each version because an entry also says whether it is the one
  // the project has accepted.
  for (const auto& version : TRY(list_versions(connection, project.id))) {
    versions.push_back(version_entry_json(project, version));
  }
  Json contributions = Json::array();
  for (const auto& contribution : TRY(list_contributions(connection, project.id))) {
    contributions.push_back(contribution_json(store.root(), contribution));
  }
  detail["versions"] = std::move(versions);
  detail["contributions"] = std::move(contributions);
  detail["events"] = TRY(newest_project_events(connection, project.id, kDetailEvents));
  detail["engine"] = git_engine_status(store);
  return detail;
}

// The new project's repository with main at a first commit of the empty tree.
std::expected<std::string, ApiError> make_repository(const CorvanaStore& store, const GitEngine& engine,
                                                     const fs::path& repository, std::string_view name) {
  // The steps build on each other: the commit needs the tree, and main needs the commit. Main is
  // set last, so it does not name a commit before that commit exists.
  TRY(init_bare_repository(engine, repository));
  auto tree = TRY(write_empty_tree(engine, repository));
  const auto& person = store.default_actor();
  // The empty list of parents makes this a root commit, the start of the project's history.
  auto commit = TRY(commit_tree(engine, repository, tree, {}, "Project " + std::string(name) + " created",
                                GitAuthor{person.name, actor_author_email(person)}));
  TRY(update_ref(engine, repository, "refs/heads/main", commit, std::nullopt));
  return commit;
}

}  // namespace

std::expected<std::int64_t, ApiError> count_projects(DbConnection& connection) {
  auto counted = TRY(or_database_failure(query_optional(connection, "SELECT count(*) FROM corvana_projects",
                                            [](const DbRow& row) { return row.integer(0); })));
  // A bare count(*) gives one row even for an empty table, so the fallback just satisfies the
  // optional.
  return counted.value_or(0);
}

std::expected<std::optional<std::string>, ApiError> find_project_by_name(DbConnection& connection,
                                                                         std::string_view name) {
  // Names pass is_project_name before they are stored, so they are ASCII and lower() on both sides
  // is enough: "A" finds a project called "a".
  return or_database_failure(query_optional(connection, "SELECT id FROM corvana_projects WHERE lower(name)=lower(?)",
                                [](const DbRow& row) { return row.text(0); }, name));
}

std::expected<Json, ApiError> list_projects(CorvanaStore& store) {
  auto held = store.lock_connection();
  auto& connection = held.connection();
  // The id settles the order of projects changed at the same instant, so the list does not shuffle
  // between two reads.
  auto projects = TRY(or_database_failure(query_rows(connection, "SELECT * FROM corvana_projects ORDER BY updated_at DESC, id",
                                         project_from_row)));
  Json listed = Json::array();
  // One project that cannot be read fails the whole list; it is not skipped.
  for (const auto& project : projects) listed.push_back(TRY(project_json(store, connection, project)));
  // The limits for file bytes and history repeat kFileTextBytes and kHistoryLimit from
  // project_reading.h as plain numbers, so a change there has to be made here too.
  return Json{{"projects", std::move(listed)},
              {"engine", git_engine_status(store)},
              {"limits", Json{{"projects", kMaxProjects}, {"fileBytes", 524288}, {"viewBytes", 16777216}, {"history", 100}}},
              {"person", Json{{"kind", "person"}, {"name", store.default_actor().name}}},
              {"root", store.root().string()}};
}

std::expected<Json, ApiError> read_project_detail(CorvanaStore& store, std::string_view project_id) {
  auto held = store.lock_connection();
  return detail_of(store, held.connection(), project_id);
}

std::expected<Json, ApiError> create_project(CorvanaStore& store, const Json& body) {
  TRY(check_body_keys(body, {"name", "kind", "entry", "description"}));
  auto name = TRY(parse_project_name(body));
  auto kind = TRY(parse_project_kind(body_member(body, "kind")));
  auto entry = TRY(parse_project_entry(body_member(body, "entry")));
  const std::string description = body_text(body, "description", 200);
  // The body and the engine are checked before a lock is taken or a folder made, so a refused
  // request leaves nothing behind.
  const GitEngine& engine = TRY(require_git_engine(store));

  // Held until the function returns. The connection is let go while git works, and this lock keeps
  // a second creation from passing the count and name checks in that gap.
  auto repository_lock = store.lock_repository();
  const std::string id = new_uuid_string();
  {
    auto held = store.lock_connection();
    // With 49 projects the fiftieth is still made; with 50 the next is refused.
    if (TRY(count_projects(held.connection())) >= kMaxProjects) {
      return std::unexpected(
          api_error(409, "You have reached 50 projects on this computer. Delete one before creating another."));
    }
    if (TRY(find_project_by_name(held.connection(), name))) {
      return std::unexpected(api_error(409, "You already have a project with this name."));
    }
  }
  // Runs without the connection, so other requests can use the database while git works. The
  // folder is named by the new id, not by the project's name.
  auto commit = TRY(make_repository(store, engine, project_repository_path(store.root(), id), name));
  {
    // One reading of the clock serves both columns, so a new project shows the same time for
    // created and updated.
    const std::string now = now_timestamp();
    auto held = store.lock_connection();
    TRY(or_database_failure(held.connection().execute(
        "INSERT INTO corvana_projects(id,name,description,kind,entry,revision,accepted_version_id,created_at,updated_at) "
        "VALUES(?,?,?,?,?,0,NULL,?,?)",
        id, name, description, kind, entry, now, now)));
    // The event keeps the id of the first commit, which is also where main stands at this point.
    TRY(append_project_event(held.connection(), id, "project.created", store.default_actor(),
                             Json{{"name", name}, {"kind", kind}, {"commit", commit}}));
  }
  return read_project_detail(store, id);
}

std::expected<Json, ApiError> update_project_settings(CorvanaStore& store, std::string_view project_id,
                                                      const Json& body) {
  // A name is not among the keys, so a request that tries to rename the project is refused as a
  // whole.
  TRY(check_body_keys(body, {"kind", "entry", "revision", "description"}));
  const auto revision = TRY(require_body_revision(body));
  std::optional<std::string> kind;
  if (const Json* value = body_member(body, "kind")) kind = TRY(parse_project_kind(value));
  // The pointer tells whether entry was sent, the optional what it was parsed to. Both are needed:
  // an entry sent as null parses to none and must clear the stored one, while a missing entry
  // leaves it alone.
  const Json* entry_value = body_member(body, "entry");
  std::optional<std::string> entry;
  if (entry_value) entry = TRY(parse_project_entry(entry_value));
  std::optional<std::string> description;
  if (const Json* value = body_member(body, "description")) {
    // A change keeps the stored description unless it is sent as text (an
    // empty text clears it): a number or a null must not erase it.
    if (!value->is_string()) return std::unexpected(api_error(400, "Write the description as text."));
    description = body_text(body, "description", 200);
  }

  // Comes after the parsing, so a malformed body is refused before the project is opened. A
  // revision that is no longer current ends the change here.
  auto change = TRY(begin_project_change(store, project_id, revision));
  auto& connection = change.connection();
  const Project& project = change.project();
  if (kind) TRY(or_database_failure(connection.execute("UPDATE corvana_projects SET kind=? WHERE id=?", *kind, project.id)));
  // Asks whether entry was sent, not whether it has a value. Testing the optional would make it
  // impossible to go back to the default entry.
  if (entry_value) TRY(or_database_failure(connection.execute("UPDATE corvana_projects SET entry=? WHERE id=?", entry, project.id)));
  if (description) {
    TRY(or_database_failure(connection.execute("UPDATE corvana_projects SET description=? WHERE id=?", *description, project.id)));
  }
  // Happens even when the body held nothing but the revision, so a caller still holding the old
  // number has to refresh.
  TRY(bump_project_revision(connection, project.id));
  // A setting that was not sent is recorded as null. An entry cleared with null looks the same in
  // the event.
  TRY(append_project_event(connection, project.id, "settings.changed", store.default_actor(),
                           Json{{"kind", optional_json(kind)},
                                {"entry", optional_json(entry)},
                                {"description", optional_json(description)}}));
  // read_project_detail takes the connection for itself, so this hold has to end first.
  change.release_connection();
  return read_project_detail(store, project_id);
}

std::expected<void, ApiError> delete_project(CorvanaStore& store, std::string_view project_id, const Json& body) {
  TRY(check_body_keys(body, {"confirmDelete"}));
  const Json* confirmed = body_member(body, "confirmDelete");
  // The type is tested before the value because get<bool> throws on other types. The text "yes"
  // and the number 1 do not confirm.
  if (confirmed == nullptr || !confirmed->is_boolean() || !confirmed->get<bool>()) {
    return std::unexpected(api_error(400, "Confirm the deletion of this project."));
  }

  // No revision is asked for: a deletion goes ahead even if the project changed since it was
  // opened.
  auto change = TRY(begin_project_change(store, project_id, std::nullopt));
  auto& connection = change.connection();
  // Copied, because the id is still needed for the folders after the row and the connection are
  // gone.
  const std::string id = change.project().id;
  auto releases = TRY(or_database_failure(query_optional(connection, "SELECT count(*) FROM corvana_releases WHERE project_id=?",
                                             [](const DbRow& row) { return row.integer(0); }, id)));
  if (releases.value_or(0) > 0) {
    return std::unexpected(
        api_error(409, "This project has immutable releases. Its source and release history must be retained."));
  }
  // Read before the delete, since the contributions' rows go with the project and their ids are
  // needed to find the folders.
  auto contributions = TRY(list_contributions(connection, id));
  TRY(or_database_failure(connection.execute("DELETE FROM corvana_projects WHERE id=?", id)));
  // Removing folders can take a while and needs no database, so the connection is given back
  // first.
  change.release_connection();
  // The row is gone; a folder that cannot be removed is left behind quietly.
  std::error_code ignored;
  for (const auto& contribution : contributions) {
    fs::remove_all(contribution_folder_path(store.root(), contribution.id), ignored);
  }
  // The overload with an error code reports a failure without throwing, so one folder that resists
  // does not keep the others from being removed.
  fs::remove_all(project_repository_path(store.root(), id), ignored);
  return {};
}

}  // namespace elvast::corvana
