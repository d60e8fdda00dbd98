/*
 * Builds the JSON for a project and for its versions from database rows, the table of kinds and,
 * when an engine is present, git. project_json works out the entry file first, then gathers the
 * accepted version, the counts and the main commit. A failed query ends the whole answer with an
 * error, while absent optional data becomes null.
 */
#include "corvana/store/project_json.h"

#include <array>

#include "core/json.h"
#include "core/try.h"
#include "corvana/fields/project_fields.h"
#include "corvana/git/git_objects.h"
#include "corvana/store/corvana_store.h"
#include "corvana/store/store_json.h"
#include "db/db_failure.h"
#include "db/db_query.h"

namespace elvast::corvana {
namespace {

// An empty third column means the kind has no default entry, so such a project has an entry only
// when one was chosen.
constexpr std::array<ProjectKind, 6> kProjectKinds = {{
    {"software", "Software", "index.html"},
    {"manuscript", "Manuscript", "manuscript.md"},
    {"film", "Film", "film.mp4"},
    {"artwork", "Artwork", "artwork.png"},
    {"game", "Game", std::nullopt},
    {"other", "Other", std::nullopt},
}};

// The SQL must select a single integer and take the id as its one parameter. No row gives 0.
std::expected<std::int64_t, ApiError> count(DbConnection& connection, std::string_view sql, std::string_view id) {
  auto counted = TRY(or_database_failure(query_optional(connection, sql, [](const DbRow& row) { return row.integer(0); }, id)));
  return counted.value_or(0);
}

// Null covers two cases: no version is accepted, or the accepted id has no row in
// corvana_versions.
std::expected<Json, ApiError> accepted_version_json(DbConnection& connection, const Project& project) {
  if (!project.accepted_version_id) return Json(nullptr);
  auto version = TRY(or_database_failure(query_optional(connection, "SELECT * FROM corvana_versions WHERE id=?", version_from_row,
                                            *project.accepted_version_id)));
  if (!version) return Json(nullptr);
  return Json{{"versionId", version->id},
              {"label", optional_json(version->label)},
              {"commit", version->commit_sha},
              {"recordedAt", version->created_at}};
}

}  // namespace

// The pointer leads into the constant table, so it stays valid for the whole run and must not be
// freed.
const ProjectKind* find_project_kind(std::string_view kind) {
  for (const auto& row : kProjectKinds) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

std::expected<Json, ApiError> project_json(const CorvanaStore& store, DbConnection& connection,
                                           const Project& project) {
  const ProjectKind* kind = find_project_kind(project.kind);
  std::optional<std::string> default_entry;
  if (kind && kind->default_entry) default_entry = std::string(*kind->default_entry);
  // A chosen entry wins over the kind's default. A film without one gets "film.mp4" with
  // entryChosen false; with "cut.mp4" chosen, entry is "cut.mp4" and entryDefault still shows
  // "film.mp4".
  const std::optional<std::string> entry = project.entry ? project.entry : default_entry;
  std::optional<std::string_view> viewer;
  if (entry) viewer = entry_kind_for_path(*entry);

  auto accepted = TRY(accepted_version_json(connection, project));
  auto open_contributions = TRY(count(
      connection, "SELECT count(*) FROM corvana_contributions WHERE project_id=? AND state='open'", project.id));
  auto version_count = TRY(count(connection, "SELECT count(*) FROM corvana_versions WHERE project_id=?", project.id));
  std::optional<std::string> main;
  // Without an engine, main stays null and the rest of the project is still shown.
  if (store.engine()) {
    main = resolve_commit(*store.engine(), project_repository_path(store.root(), project.id), "refs/heads/main");
  }
  return Json{{"id", project.id},
              {"name", project.name},
              {"description", project.description},
              {"kind", project.kind},
              {"kindTitle", kind ? kind->title : "Project"},
              {"entry", optional_json(entry)},
              {"entryDefault", optional_json(default_entry)},
              {"entryChosen", project.entry.has_value()},
              {"viewer", viewer ? Json(*viewer) : Json(nullptr)},
              {"revision", project.revision},
              {"createdAt", project.created_at},
              {"updatedAt", project.updated_at},
              {"accepted", std::move(accepted)},
              {"main", optional_json(main)},
              {"openContributions", open_contributions},
              {"versionCount", version_count}};
}

Json version_entry_json(const Project& project, const ProjectVersion& version) {
  // The accepted id is optional, and an empty one equals no version id, so every entry is then
  // marked false.
  return Json{{"id", version.id},
              {"label", optional_json(version.label)},
              {"commit", version.commit_sha},
              {"contributionId", optional_json(version.contribution_id)},
              {"summary", version.summary},
              {"recordedBy", version.recorded_by},
              {"createdAt", version.created_at},
              {"accepted", project.accepted_version_id == version.id}};
}

}  // namespace elvast::corvana
