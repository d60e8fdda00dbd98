/*
 * Keeps the table of folders opened to direct work and decides whether a given path falls under
 * one of them. An add runs in a fixed order: the body is checked into a GrantRequest, the limit is
 * tested, the row is written, and the row is read back for the answer. Rows are matched by
 * canonical folder text, so the canonical form made while reading the request is what keeps one
 * folder to one row. Path questions go back to the file system on each call, because a granted
 * folder can vanish or change after it was stored.
 */
#include "devices/store/host_grants.h"

#include <system_error>

#include <fmt/format.h>

#include "core/id_lists.h"
#include "core/json_writer.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "db/db_failure.h"
#include "db/db_query.h"
#include "devices/host/direct_programs.h"
#include "devices/store/request_fields.h"
#include "platform/user_folders.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;

// What an add asks for, checked.
struct GrantRequest {
  std::string folder;  // canonical
  std::vector<std::string> programs;
  // These defaults match what a request that leaves both fields out ends up with: applications
  // off, files on.
  bool apps = false;
  bool files = true;
  std::string note;
};

// Gives the canonical text of an existing directory, or a 400. The text is trimmed before the home
// shorthand is applied, so " ~/projects " works too.
std::expected<std::string, ApiError> requested_folder(const Json& body) {
  const Json* folder = json_member(body, "folder");
  // A folder may be typed from the home, "~/projects/site", as a shell names it.
  const std::string trimmed =
      under_home(folder && folder->is_string() ? trim_unicode(folder->get_ref<const std::string&>()) : "");
  // A missing field, a value that is not a string and a blank text all arrive here as empty.
  if (trimmed.empty()) return std::unexpected(api_error(400, "Name the folder to grant."));
  std::error_code error;
  // The error_code overload makes an unreadable path count as "not a directory" instead of
  // throwing.
  if (!is_full_path(trimmed) || !fs::is_directory(trimmed, error)) {
    return std::unexpected(
        api_error(400, "That folder is not on this computer, or is the root folder. Choose an existing folder."));
  }
  // Symbolic links and "." are resolved here. A link to a granted folder therefore yields the same
  // text as the folder itself, and save_grant finds the existing row.
  const fs::path canonical = fs::canonical(trimmed, error);
  // The stored folder is text; a name that is not UTF-8 could not be read back.
  if (error || !is_valid_utf8(canonical.native())) {
    return std::unexpected(api_error(400, "That folder could not be read."));
  }
  return canonical.string();
}

// A missing or null list means no programs, and on an update that empties the stored list. One
// unknown key refuses the whole request.
std::expected<std::vector<std::string>, ApiError> requested_programs(const Json& body) {
  const Json* programs = json_member(body, "programs");
  if (programs == nullptr || programs->is_null()) return std::vector<std::string>{};
  if (!programs->is_array()) return std::unexpected(api_error(400, "Programs are a list of keys."));
  auto keys = TRY(read_program_keys(programs->get_ref<const Json::array_t&>()));
  for (const auto& key : keys) {
    if (!direct_program_key(key)) {
      return std::unexpected(
          api_error(400, fmt::format("\u201c{}\u201d is not a program Devices knows. Choose from the list.", key)));
    }
  }
  return keys;
}

std::expected<GrantRequest, ApiError> read_grant_request(const Json& body) {
  // Unknown fields are refused before any value is read, so a misspelt field is reported instead
  // of being silently ignored.
  if (!has_only_keys(body, {"folder", "programs", "apps", "files", "note"})) {
    return std::unexpected(api_error(400, "Provide only the supported fields."));
  }
  GrantRequest request;
  request.folder = TRY(requested_folder(body));
  request.programs = TRY(requested_programs(body));
  const Json* apps = json_member(body, "apps");
  const Json* files = json_member(body, "files");
  // The two flags lean opposite ways: apps needs a JSON true to turn on, files needs a JSON false
  // to turn off. With apps "true" or 1 the result is false, and with files 0 or "false" it is
  // true.
  request.apps = apps && apps->is_boolean() && apps->get<bool>();
  request.files = !(files && files->is_boolean() && !files->get<bool>());
  // A note that is not a good short text is dropped rather than refused.
  request.note = read_short_name(json_member(body, "note"), "", "note").value_or("");
  return request;
}

// The limit stops a new folder, never the update of a granted one.
std::expected<void, ApiError> check_grant_limit(DevicesStore& store, const std::string& folder) {
  auto count = store.with_connection([](DbConnection& connection) {
    return or_database_failure(
        query_optional(connection, "SELECT count(*) FROM host_grants", [](const DbRow& row) { return row.integer(0); }));
  });
  if (!count) return std::unexpected(std::move(count).error());
  // With 49 rows the new grant becomes the 50th and passes; with 50 the folder itself has to be
  // looked up.
  if (count->value_or(0) < static_cast<std::int64_t>(kHostGrantLimit)) return {};
  auto granted = store.with_connection([&](DbConnection& connection) {
    return or_database_failure(query_optional(connection, "SELECT 1 FROM host_grants WHERE folder=?1",
                                              [](const DbRow& row) { return row.integer(0); }, folder));
  });
  if (!granted) return std::unexpected(std::move(granted).error());
  // The folder already has a row, so save_grant will update it and the count stays the same.
  if (*granted) return {};
  return std::unexpected(api_error(409, "This computer keeps 50 grants. Remove one before adding another."));
}

// Inserts the grant, or updates the one of the same folder; both statements
// under one hold of the lock, so two adds of one folder end in one row.
std::expected<std::string, ApiError> save_grant(DevicesStore& store, const GrantRequest& request) {
  // The prefix has 6 characters and the cut uuid 16, which makes ids of 22. The id goes unused
  // when the folder turns out to be granted already.
  const std::string new_id = "grant_" + new_uuid_simple().substr(0, 16);
  const std::string programs = write_json(Json(request.programs)).value_or("[]");
  return store.with_connection([&](DbConnection& connection) -> std::expected<std::string, ApiError> {
    auto existing = query_optional(connection, "SELECT id FROM host_grants WHERE folder=?1",
                                   [](const DbRow& row) { return row.text(0); }, request.folder);
    if (!existing) return std::unexpected(database_failure(existing.error()));
    // The update leaves id, folder and created_at alone but replaces the other four columns, so
    // fields left out of the request return to their defaults.
    if (*existing) {
      auto updated = connection.execute("UPDATE host_grants SET programs=?1, apps=?2, files=?3, note=?4 WHERE id=?5",
                                        programs, request.apps, request.files, request.note, **existing);
      if (!updated) return std::unexpected(database_failure(updated.error()));
      return **existing;
    }
    auto inserted = connection.execute(
        "INSERT INTO host_grants (id, folder, programs, apps, files, note, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
        "?7)",
        new_id, request.folder, programs, request.apps, request.files, request.note, now_timestamp());
    if (!inserted) return std::unexpected(database_failure(inserted.error()));
    return new_id;
  });
}

}  // namespace

std::expected<Json, ApiError> add_host_grant(DevicesStore& store, const Json& body) {
  const GrantRequest request = TRY(read_grant_request(body));
  TRY(check_grant_limit(store, request.folder));
  const std::string id = TRY(save_grant(store, request));
  // The answer is built from the row as stored, which gives an update its original creation time.
  return host_grant_json(TRY(read_host_grant(store, id)));
}

std::expected<Json, ApiError> remove_host_grant(DevicesStore& store, std::string_view grant_id) {
  // Reading first turns an unknown id into an error; the DELETE alone would succeed with no row
  // touched.
  const HostGrant grant = TRY(read_host_grant(store, grant_id));
  auto removed = store.with_connection(
      [&](DbConnection& connection) { return connection.execute("DELETE FROM host_grants WHERE id=?1", grant.id); });
  if (!removed) return std::unexpected(database_failure(removed.error()));
  return Json{{"removed", grant.id}};
}

std::optional<HostGrant> grant_for_folder(DevicesStore& store, const fs::path& folder) {
  auto grants = list_host_grants(store);
  if (!grants) return std::nullopt;
  for (auto& grant : *grants) {
    // Any refusal, including a granted folder that has gone missing, just moves on to the next
    // grant. The first match in list order wins.
    if (resolve_granted_folder(grant.folder, folder)) return std::move(grant);
  }
  return std::nullopt;
}

std::expected<Json, ApiError> open_granted_folder(DevicesStore& store, const Json& body) {
  if (!has_only_keys(body, {"grantId", "path"})) return std::unexpected(api_error(400, "Provide only the supported fields."));
  const Json* grant_id = json_member(body, "grantId");
  // An id that is not a string becomes empty text and takes the same route as an unknown id.
  const HostGrant grant = TRY(read_host_grant(store, grant_id && grant_id->is_string() ? grant_id->get<std::string>() : ""));
  // The permission is tested before the path is read, so a grant without it answers 403 whatever
  // path was asked for.
  if (!grant.apps) {
    return std::unexpected(api_error(
        403, "This grant does not allow opening files in native applications. Allow it in the grant first."));
  }
  const Json* path = json_member(body, "path");
  std::string requested = path && path->is_string() ? trim_unicode(path->get_ref<const std::string&>()) : "";
  // Without a path, the granted folder itself is opened.
  if (requested.empty()) requested = grant.folder;
  const fs::path allowed[] = {grant.folder};
  auto resolved = resolve_inside_folders(allowed, requested);
  if (!resolved) return std::unexpected(api_error(403, resolved.error()));
  std::error_code error;
  // Resolving can succeed for a path that does not exist, hence this separate test before the host
  // is asked to open it.
  if (!fs::exists(*resolved, error)) return std::unexpected(api_error(404, "That file does not exist."));
  TRY(store.host().open_path(*resolved));
  return Json{{"opened", resolved->string()}};
}

Json host_grant_json(const HostGrant& grant) {
  const fs::path folder(grant.folder);
  // A path that ends in a separator has no last component, and the record then carries null as its
  // name.
  const std::string name = folder.filename().string();
  std::error_code error;
  return Json{{"apps", grant.apps},
              {"createdAt", grant.created_at},
              {"files", grant.files},
              {"folder", grant.folder},
              {"id", grant.id},
              {"name", name.empty() ? Json(nullptr) : Json(to_valid_utf8(name))},
              {"note", grant.note},
              {"present", fs::is_directory(folder, error)},
              {"programs", grant.programs}};
}

std::expected<fs::path, ApiError> resolve_granted_folder(const fs::path& grant_folder, const fs::path& folder) {
  std::error_code error;
  // The grant's own folder is resolved first, so its absence gives 409 even when the requested
  // folder is also wrong.
  const fs::path root = fs::canonical(grant_folder, error);
  if (error) return std::unexpected(api_error(409, "The granted folder is missing."));
  const ApiError outside = api_error(403, "That folder is outside the granted folder.");
  // A relative path would be resolved against the process's working directory, so it is refused. A
  // ".." component is refused even if the path would end up inside the grant.
  if (!folder.is_absolute() || has_parent_component(folder.native())) return std::unexpected(outside);
  // Links are followed before the containment test, so a link inside the grant that points
  // elsewhere is judged by its target. A path that does not exist stops here with 404, inside the
  // grant or not.
  const fs::path resolved = fs::canonical(folder, error);
  if (error) return std::unexpected(api_error(404, "That folder does not exist."));
  if (!lies_within(resolved, root)) return std::unexpected(outside);
  if (!fs::is_directory(resolved, error)) return std::unexpected(api_error(400, "Choose a folder, not a file."));
  return resolved;
}

}  // namespace elvast::devices
