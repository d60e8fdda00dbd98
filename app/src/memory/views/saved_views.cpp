/*
 * Keeps named views of a scope and the view chosen for each scope, all per account. Saving
 * validates the document's fields first, then inserts or updates depending on whether its id is
 * already stored. Each write stores a fresh revision, and updating or deleting a view requires the
 * current one, so a writer holding an old copy is refused. Choosing a view and listing views
 * answer with the same object: the scope, its views and the chosen id. A view of another account
 * is answered as if it did not exist.
 */
#include "memory/views/saved_views.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "core/json_member.h"
#include "core/text.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "db/db_query.h"
#include "memory/schema/record_fields.h"
#include "memory/schema/view_config.h"
#include "memory/store/record_snapshot.h"
#include "memory/store/store_queries.h"
#include "memory/text/json_value.h"
#include "memory/text/unicode_text.h"
#include "memory/views/view_scope.h"

namespace elvast::memory {
namespace {

// This limit and the layouts below are written out again in the refusal texts, so they change
// together.
constexpr std::size_t kViewNameMaxChars = 60;
// The id and scope are allowed here but not read by read_view_fields; upsert_view and insert_view
// handle them.
constexpr std::array<std::string_view, 5> kDocumentKeys = {"id", "name", "scope", "layout", "config"};
constexpr std::array<std::string_view, 7> kLayouts = {"list", "card", "kanban", "graph", "canvas", "table", "page"};

std::unexpected<ApiError> view_not_found() { return std::unexpected(api_error(404, "View not found.")); }

// Holds the values that an insert and an update both write. The scope is absent because only an
// insert sets it.
struct ViewFields {
  std::string name;
  std::string layout;
  std::string config;  // normalised, as compact JSON text
};

// Checks everything that needs no database, so a malformed document is refused before any query
// runs.
std::expected<ViewFields, ApiError> read_view_fields(const Json& document) {
  if (!document.is_object() || std::any_of(document.items().begin(), document.items().end(), [](const auto& item) {
        return std::find(kDocumentKeys.begin(), kDocumentKeys.end(), item.key()) == kDocumentKeys.end();
      })) {
    return std::unexpected(api_error(400, "Describe the view with a name, a layout and its settings."));
  }
  const Json name = key_or_null(document, "name");
  const std::string trimmed = name.is_string() ? trim_unicode(name.get_ref<const std::string&>()) : std::string();
  // The limit is measured on the name as sent, though the trimmed form is stored: 59 letters with
  // a space at each end count as 61 and are refused. The empty test comes first, so get_ref is
  // reached only when the name is a string.
  if (trimmed.empty() || char_count(name.get_ref<const std::string&>()) > kViewNameMaxChars) {
    return std::unexpected(api_error(400, "Name the view in up to 60 characters."));
  }
  const Json layout = key_or_null(document, "layout");
  if (!layout.is_string() ||
      std::find(kLayouts.begin(), kLayouts.end(), layout.get_ref<const std::string&>()) == kLayouts.end()) {
    return std::unexpected(api_error(400, "Choose a layout: list, card, kanban, graph, canvas, table, page."));
  }
  // The config is stored in the form parse_view_config returns, not as the caller wrote it.
  const Json config = TRY(parse_view_config(json_member(document, "config")));
  return ViewFields{trimmed, layout.get<std::string>(), json_text(config)};
}

// Looks up by id alone, without the account. Callers must have checked the owner or just inserted
// the row.
std::expected<Json, ApiError> select_view_json(DbConnection& connection, std::string_view id) {
  auto view = TRY(from_database(query_optional(connection, "SELECT * FROM memory_views WHERE id=?", view_json, id)));
  if (!view) return view_not_found();
  return std::move(*view);
}

// Only new views come through here, so an account at its limit can still change the views it has.
std::expected<void, ApiError> insert_view(const MemoryStore& store, DbConnection& connection, const Json& document,
                                          const ViewFields& fields, const std::optional<std::string>& id,
                                          const std::string& revision, const std::string& now) {
  const auto views = TRY(query_integer(connection, "SELECT count(*) FROM memory_views WHERE account_id=?",
                                       store.account_id()));
  if (views >= kMaxSavedViews) return std::unexpected(api_error(413, "You have 50 saved views. Remove one first."));
  // A missing or null scope means home; any other value that is not a string is refused.
  const Json scope_value = key_or_null(document, "scope");
  if (!scope_value.is_null() && !scope_value.is_string()) {
    return std::unexpected(api_error(400, "Views belong to home, all or one record."));
  }
  const std::string scope = TRY(parse_view_scope(
      store, connection, scope_value.is_string() ? scope_value.get_ref<const std::string&>() : std::string("home")));
  // created_at and updated_at start out equal, hence `now` is bound twice.
  TRY(run_statement(connection,
                    "INSERT INTO memory_views(id,account_id,scope,name,layout,config,revision,created_at,updated_at) "
                    "VALUES (?,?,?,?,?,?,?,?,?)",
                    id.value_or(new_uuid_string()), store.account_id(), scope, fields.name, fields.layout,
                    fields.config, revision, now, now));
  return {};
}

}  // namespace

// Maps a full row of memory_views to the answer's form. It reads columns by name, so its queries
// have to select them all. The account and the creation time are not passed on.
DbResult<Json> view_json(const DbRow& row) {
  Json view = Json::object();
  for (auto [column, key] : {std::pair{"id", "id"}, {"scope", "scope"}, {"name", "name"}, {"layout", "layout"},
                             {"revision", "revision"}, {"updated_at", "updatedAt"}}) {
    auto value = row.text(column);
    if (!value) return std::unexpected(std::move(value).error());
    view[key] = std::move(*value);
  }
  auto config = row.text("config");
  if (!config) return std::unexpected(std::move(config).error());
  // The config column holds JSON text; parsing it makes the answer carry a nested value instead of
  // a quoted string.
  view["config"] = parse_json_or_null(*config);
  return view;
}

// Both queries use the scope as parse_view_scope returned it, so the views and the choice belong
// to the same key. Views come oldest first, and chosen is null when none was picked.
std::expected<Json, ApiError> views_of_scope(const MemoryStore& store, DbConnection& connection,
                                             std::string_view scope) {
  const std::string checked = TRY(parse_view_scope(store, connection, scope));
  auto views = TRY(from_database(query_rows(
      connection, "SELECT * FROM memory_views WHERE account_id=? AND scope=? ORDER BY created_at", view_json,
      store.account_id(), checked)));
  auto chosen = TRY(from_database(query_optional(
      connection, "SELECT view_id FROM memory_view_choices WHERE account_id=? AND scope=?",
      [](const DbRow& row) { return row.text(0); }, store.account_id(), checked)));
  return Json{{"chosen", json_or_null(chosen)}, {"scope", checked}, {"views", std::move(views)}};
}

// An unknown id creates the view under that id, so a caller may pick the id itself. A known id
// updates the view, provided the account and the revision match.
std::expected<Json, ApiError> upsert_view(const MemoryStore& store, DbConnection& connection, const Json& document,
                                          const std::optional<std::string>& expected_revision) {
  const ViewFields fields = TRY(read_view_fields(document));
  std::optional<std::string> id;
  std::optional<std::tuple<std::string, std::string>> existing;  // owner, revision
  if (document.contains("id")) {
    const Json& given = document["id"];
    // An id that is present but not a lowercase UUID, null included, is answered as not found and
    // does not start a new view.
    if (!given.is_string() || !is_uuid_text(given.get_ref<const std::string&>())) return view_not_found();
    id = given.get<std::string>();
    // The query leaves the account out on purpose of the owner test below: an id held by another
    // account has to be seen here, or the code would go on to insert it a second time.
    existing = TRY(from_database(query_optional(
        connection, "SELECT account_id,revision FROM memory_views WHERE id=?",
        [](const DbRow& row) { return read_columns<std::string, std::string>(row); }, *id)));
  }
  const std::string now = now_timestamp();
  const std::string revision = new_uuid_string();
  const bool sent_revision = expected_revision && !expected_revision->empty();
  if (!existing) {
    // A sent revision means the caller read this view before, so a missing row is a 404 and the
    // view is not created again.
    if (sent_revision) return view_not_found();
    // The id is fixed before the insert because the new row is read back by it.
    if (!id) id = new_uuid_string();
    TRY(insert_view(store, connection, document, fields, id, revision, now));
    return select_view_json(connection, *id);
  }
  const auto& [owner, stored_revision] = *existing;
  // The owner is tested before the revision, so another account's view gives the same 404 as a
  // missing one and not a 428 or 412.
  if (owner != store.account_id()) return view_not_found();
  if (!sent_revision) return std::unexpected(api_error(428, "Read the view before changing it."));
  if (*expected_revision != stored_revision) return std::unexpected(api_error(412, "This view changed elsewhere. Reload it before saving."));
  // The scope is not updated: a view stays where it was created, even if the document names
  // another scope.
  TRY(run_statement(connection, "UPDATE memory_views SET name=?,layout=?,config=?,revision=?,updated_at=? WHERE id=?",
                    fields.name, fields.layout, fields.config, revision, now, *id));
  return select_view_json(connection, *id);
}

std::expected<Json, ApiError> save_view(MemoryStore& store, const Json& document,
                                        const std::optional<std::string>& expected_revision) {
  return store.write(
      [&](DbConnection& connection) { return upsert_view(store, connection, document, expected_revision); });
}

// One statement tests id, account and revision and deletes in the same step. It cannot tell the
// reasons apart, so a missing view, another account's view and an old revision all give 412.
std::expected<void, ApiError> delete_view(MemoryStore& store, std::string_view view_id,
                                          const std::optional<std::string>& expected_revision) {
  return store.write([&](DbConnection& connection) -> std::expected<void, ApiError> {
    const auto deleted = TRY(run_statement(connection,
                                           "DELETE FROM memory_views WHERE id=? AND account_id=? AND revision=?",
                                           view_id, store.account_id(), expected_revision.value_or("")));
    if (deleted == 0) return std::unexpected(api_error(412, "The view changed or no longer exists."));
    return {};
  });
}

std::expected<Json, ApiError> list_views(MemoryStore& store, std::string_view scope) {
  return store.read([&](DbConnection& connection) { return views_of_scope(store, connection, scope); });
}

// Without a view id the choice is cleared, which also succeeds when there was none. Otherwise the
// choice is set or replaced, and both ways answer with the scope's list as it now stands.
std::expected<Json, ApiError> choose_view(MemoryStore& store, std::string_view scope,
                                          const std::optional<std::string>& view_id) {
  return store.write([&](DbConnection& connection) -> std::expected<Json, ApiError> {
    const std::string checked = TRY(parse_view_scope(store, connection, scope));
    if (!view_id) {
      TRY(run_statement(connection, "DELETE FROM memory_view_choices WHERE account_id=? AND scope=?",
                        store.account_id(), checked));
      return views_of_scope(store, connection, checked);
    }
    const auto view_scope = TRY(from_database(query_optional(
        connection, "SELECT scope FROM memory_views WHERE id=? AND account_id=?",
        [](const DbRow& row) { return row.text(0); }, *view_id, store.account_id())));
    // The view must belong to the very scope it is chosen for, so a view of all cannot be chosen
    // for home.
    if (!view_scope || *view_scope != checked) return view_not_found();
    // The values follow the table's column order, since the insert names no columns. The conflict
    // on account and scope replaces the earlier choice, which leaves one per scope.
    TRY(run_statement(connection,
                      "INSERT INTO memory_view_choices VALUES (?,?,?) ON CONFLICT(account_id,scope) DO UPDATE SET "
                      "view_id=excluded.view_id",
                      store.account_id(), checked, *view_id));
    return views_of_scope(store, connection, checked);
  });
}

}  // namespace elvast::memory
