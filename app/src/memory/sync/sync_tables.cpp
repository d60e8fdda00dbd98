/*
 * Keeps the link, the id map and the conflicts of the sync in the store, and reads the local
 * records and manual links. Functions given a MemoryStore work inside its read or write, while
 * those given a DbConnection join the one their caller holds, so several reads can share one
 * moment. The link is the row with id 1, the map is keyed by local id, and a conflict counts as
 * open while resolved_at is NULL. Database errors come back as ApiError, whereas stored JSON that
 * does not parse reads as absent.
 */
#include "memory/sync/sync_tables.h"

#include "core/json_member.h"
#include "core/json_reader.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "db/db_query.h"
#include "memory/store/storage_summary.h"
#include "memory/text/json_value.h"

namespace elvast::memory {
namespace {

// Sync statements run once each, so none is kept in the connection's cache.
template <class... Args>
std::expected<void, ApiError> run_once(DbConnection& connection, std::string_view sql, const Args&... args) {
  // The arguments fill the placeholders in order, so their number and sequence must follow the SQL
  // text.
  auto statement = TRY(from_database(connection.prepare(sql)));
  TRY(from_database(statement.execute(args...)));
  return {};
}

// A session that is not an object, a missing key and a value of another type all read as none, so
// an email of 5 is dropped instead of making get throw.
std::optional<std::string> session_text(const Json& session, std::string_view key) {
  if (!session.is_object()) return std::nullopt;
  const auto member = session.find(key);
  if (member == session.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// The name sits one level down: {"workspace": {"name": "W"}} gives W. A workspace that is null or
// plain text is turned away by the object check in session_text.
std::optional<std::string> workspace_name(const Json& session) {
  if (!session.is_object()) return std::nullopt;
  const auto workspace = session.find("workspace");
  if (workspace == session.end()) return std::nullopt;
  return session_text(*workspace, "name");
}

// NULL, and text that is not JSON, both read as none.
std::optional<Json> stored_json(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto value = read_json(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

Json stored_json_or_null(const std::optional<std::string>& text) { return stored_json(text).value_or(Json(nullptr)); }

// Columns are fetched by name because the query selects all of them, so their order in the table
// does not matter here. The first column that cannot be read ends the row with its error.
DbResult<SyncLink> read_link_row(const DbRow& row) {
  SyncLink link;
  auto account = row.text("account_id");
  if (!account) return std::unexpected(account.error());
  link.account_id = std::move(*account);
  // Each pair joins a column to the address of its field, so the loop fills `link` directly. These
  // four may be NULL; the three in the next loop are read as required text.
  for (auto [name, field] : {std::pair{"email", &link.email}, std::pair{"workspace", &link.workspace},
                             std::pair{"local_root", &link.local_root}, std::pair{"last_sync_at", &link.last_sync_at}}) {
    auto value = row.optional_text(name);
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  for (auto [name, field] : {std::pair{"remote_root", &link.remote_root},
                             std::pair{"remote_root_title", &link.remote_root_title},
                             std::pair{"created_at", &link.created_at}}) {
    auto value = row.text(name);
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  auto result = row.optional_text("last_result");
  if (!result) return std::unexpected(result.error());
  // Text that does not parse leaves this field empty instead of failing the row, so the link stays
  // usable and the status shows a null lastResult.
  link.last_result = stored_json(*result);
  return link;
}

template <class Value>
using Stored = std::expected<Value, ApiError>;

}  // namespace

Stored<void> insert_sync_link(MemoryStore& store, std::string_view origin, const Json& session,
                              const std::optional<std::string>& local_root, std::string_view remote_root,
                              std::string_view remote_root_title) {
  // The id is fixed at 1, which is the row the reads and record_sync_result look for. last_sync_at
  // and last_result are left out of the column list, because no pass has run for this link yet.
  return store.write([&](DbConnection& connection) {
    return run_once(connection,
                    "INSERT INTO sync_link(id,origin,account_id,email,workspace,local_root,remote_root,"
                    "remote_root_title,created_at) VALUES (1,?,?,?,?,?,?,?,?)",
                    origin, session_text(session, "id").value_or(""), session_text(session, "email"),
                    workspace_name(session), local_root, remote_root, remote_root_title, now_timestamp());
  });
}

Stored<std::optional<SyncLink>> read_sync_link(DbConnection& connection) {
  auto statement = TRY(from_database(connection.prepare("SELECT * FROM sync_link WHERE id=1")));
  auto rows = TRY(from_database(query_rows(statement, read_link_row)));
  // Having no link is an ordinary answer, not an error, so callers decide what it means: the
  // status reports connected false and a start is refused with 409.
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

Stored<std::optional<SyncLink>> load_sync_link(MemoryStore& store) {
  return store.read([](DbConnection& connection) { return read_sync_link(connection); });
}

// Failed passes come through here as well, so last_sync_at is the time of the last recorded
// attempt, not of the last success. Without a link row the update matches nothing and still
// succeeds.
Stored<void> record_sync_result(MemoryStore& store, const Json& result) {
  return store.write([&](DbConnection& connection) {
    return run_once(connection, "UPDATE sync_link SET last_sync_at=?,last_result=? WHERE id=1", now_timestamp(),
                    json_text(result));
  });
}

Stored<void> clear_sync_tables(MemoryStore& store) {
  return store.write([](DbConnection& connection) -> Stored<void> {
    // The three deletions share one write, so the link does not go while its map or conflicts
    // remain. The memory records themselves are not among the tables cleared.
    return from_database(
        connection.execute_batch("DELETE FROM sync_conflicts; DELETE FROM sync_map; DELETE FROM sync_link;"));
  });
}

Stored<SyncMap> load_sync_map(MemoryStore& store) {
  return store.read([](DbConnection& connection) -> Stored<SyncMap> {
    auto statement = TRY(from_database(
        connection.prepare("SELECT local_id,remote_id,local_revision,remote_revision FROM sync_map")));
    // Values are taken by position, so the order in the SELECT, the names in the loop below and
    // the fields of SyncMapEntry have to change together.
    auto rows = TRY(from_database(query_rows(statement, [](const DbRow& row) {
      return read_columns<std::string, std::string, std::string, std::string>(row);
    })));
    SyncMap map;
    for (auto& [local, remote, local_revision, remote_revision] : rows) {
      map[local] = SyncMapEntry{std::move(remote), std::move(local_revision), std::move(remote_revision)};
    }
    return map;
  });
}

Stored<void> write_sync_mapping(DbConnection& connection, std::string_view local_id, std::string_view remote_id,
                                std::string_view local_revision, std::string_view remote_revision) {
  // Inserts or replaces by local id, so saving the real remote id later overwrites a pending row
  // instead of adding a second one. The VALUES list names no columns and therefore relies on the
  // table's own column order.
  return run_once(connection,
                  "INSERT INTO sync_map VALUES (?,?,?,?,?) ON CONFLICT(local_id) DO UPDATE SET "
                  "remote_id=excluded.remote_id,local_revision=excluded.local_revision,"
                  "remote_revision=excluded.remote_revision,synced_at=excluded.synced_at",
                  local_id, remote_id, local_revision, remote_revision, now_timestamp());
}

Stored<void> save_sync_mapping(MemoryStore& store, std::string_view local_id, std::string_view remote_id,
                               std::string_view local_revision, std::string_view remote_revision) {
  return store.write([&](DbConnection& connection) {
    return write_sync_mapping(connection, local_id, remote_id, local_revision, remote_revision);
  });
}

namespace {
// Marks a remote_id as a placeholder. is_pending_creation looks at nothing else, so a real remote
// id must not begin with this text.
constexpr std::string_view kPendingCreation = "pending:";
}

Stored<void> mark_creation_pending(MemoryStore& store, std::string_view local_id, std::string_view local_revision) {
  // For local id a1 the row gets remote_id "pending:a1" and an empty remote revision. Building the
  // placeholder from the local id keeps it distinct for each record.
  return save_sync_mapping(store, local_id, std::string(kPendingCreation) + std::string(local_id), local_revision, "");
}

bool is_pending_creation(const SyncMapEntry& entry) { return entry.remote_id.starts_with(kPendingCreation); }

// Deleting an id that has no row succeeds too, so callers need not check first.
Stored<void> forget_sync_mapping(MemoryStore& store, std::string_view local_id) {
  return store.write(
      [&](DbConnection& connection) { return run_once(connection, "DELETE FROM sync_map WHERE local_id=?", local_id); });
}

Stored<void> record_sync_conflict(MemoryStore& store, const NewSyncConflict& conflict) {
  return store.write([&](DbConnection& connection) -> Stored<void> {
    // The look-up and the insert share the transaction, so two writers cannot
    // both find no open conflict.
    auto lookup = TRY(from_database(
        connection.prepare("SELECT id FROM sync_conflicts WHERE local_id IS ? AND resolved_at IS NULL")));
    auto open = TRY(from_database(query_rows(lookup, [](const DbRow& row) { return row.text(0); }, conflict.local_id)));
    // The first open conflict is kept and a repeat is dropped as a success, so passes that meet
    // the same clash again do not pile up rows. Once it is resolved, a new one can be recorded.
    if (!open.empty()) return {};
    // A side with no state stays an empty optional rather than becoming the JSON text null;
    // list_open_conflicts later shows such a side as null.
    auto state_text = [](const std::optional<Json>& state) -> std::optional<std::string> {
      if (!state) return std::nullopt;
      return json_text(*state);
    };
    // Eight values are bound and the ninth, resolved_at, is written as NULL, which is what makes
    // the conflict open. They follow the table's column order.
    return run_once(connection, "INSERT INTO sync_conflicts VALUES (?,?,?,?,?,?,?,?,NULL)", new_uuid_string(),
                    conflict.local_id, conflict.remote_id, conflict.kind, conflict.title,
                    state_text(conflict.local_state), state_text(conflict.remote_state), now_timestamp());
  });
}

Stored<Json> list_open_conflicts(DbConnection& connection) {
  auto statement = TRY(from_database(connection.prepare(
      "SELECT id,local_id,remote_id,kind,title,local_state,remote_state,detected_at FROM sync_conflicts WHERE "
      "resolved_at IS NULL ORDER BY detected_at")));
  auto rows = TRY(from_database(query_rows(statement, [](const DbRow& row) -> DbResult<Json> {
    // The types match the SELECT column by column; the optional ones are the ids and states that
    // may be missing on one side.
    auto columns = read_columns<std::string, std::optional<std::string>, std::optional<std::string>, std::string,
                                std::string, std::optional<std::string>, std::optional<std::string>, std::string>(row);
    if (!columns) return std::unexpected(columns.error());
    auto& [id, local_id, remote_id, kind, title, local_state, remote_state, detected_at] = *columns;
    return Json{{"id", id},
                {"localId", json_or_null(local_id)},
                {"remoteId", json_or_null(remote_id)},
                {"kind", kind},
                {"title", title},
                {"local", stored_json_or_null(local_state)},
                {"remote", stored_json_or_null(remote_state)},
                {"detectedAt", detected_at}};
  })));
  // With no rows this is an empty array, not null, so readers of the status can loop over it
  // without a check.
  return Json(std::move(rows));
}

Stored<Json> load_open_conflicts(MemoryStore& store) {
  return store.read([](DbConnection& connection) { return list_open_conflicts(connection); });
}

// An unknown id and a conflict already resolved both give an empty result, so the caller cannot
// tell them apart.
Stored<std::optional<PendingConflict>> find_open_conflict(MemoryStore& store, std::string_view conflict_id) {
  return store.read([&](DbConnection& connection) -> Stored<std::optional<PendingConflict>> {
    auto statement = TRY(from_database(connection.prepare(
        "SELECT kind,local_id,remote_id,remote_state FROM sync_conflicts WHERE id=? AND resolved_at IS NULL")));
    auto rows = TRY(from_database(query_rows(
        statement,
        [](const DbRow& row) -> DbResult<PendingConflict> {
          auto columns = read_columns<std::string, std::optional<std::string>, std::optional<std::string>,
                                      std::optional<std::string>>(row);
          if (!columns) return std::unexpected(columns.error());
          auto& [kind, local_id, remote_id, remote_state] = *columns;
          // The remote state is handed on without going through stored_json, unlike in the
          // listing, so text that does not parse is not filtered out here.
          return PendingConflict{kind, local_id, remote_id, remote_state};
        },
        conflict_id)));
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
  });
}

// The row is kept and just leaves the open list. There is no check that it was still open, so a
// second call replaces the earlier time.
Stored<void> mark_conflict_resolved(MemoryStore& store, std::string_view conflict_id) {
  return store.write([&](DbConnection& connection) {
    return run_once(connection, "UPDATE sync_conflicts SET resolved_at=? WHERE id=?", now_timestamp(), conflict_id);
  });
}

// Takes just the edges marked manual that belong to the store's own account; an edge's note may be
// absent.
Stored<std::vector<ManualLink>> list_manual_links(MemoryStore& store) {
  return store.read([&](DbConnection& connection) -> Stored<std::vector<ManualLink>> {
    auto statement = TRY(from_database(connection.prepare(
        "SELECT source_id,target_id,type,note FROM memory_edges WHERE origin='manual' AND account_id=?")));
    return from_database(query_rows(
        statement,
        [](const DbRow& row) -> DbResult<ManualLink> {
          auto columns = read_columns<std::string, std::string, std::string, std::optional<std::string>>(row);
          if (!columns) return std::unexpected(columns.error());
          auto& [source, target, type, note] = *columns;
          return ManualLink{source, target, type, note};
        },
        store.account_id()));
  });
}

// Reads the linked part of the store as workspace records, with parents and depths counted from
// the linked folder instead of the top of the store. Without a local root the parents stay as
// stored.
Stored<WorkspaceRecords> read_local_records(MemoryStore& store, const std::optional<std::string>& local_root) {
  return store.read([&](DbConnection& connection) -> Stored<WorkspaceRecords> {
    // The depth count below needs each parent to come before its children in this list, because it
    // looks up the parent's depth as already computed.
    const auto ids = TRY(live_subtree_ids(store, connection, local_root));
    WorkspaceRecords records;
    std::unordered_map<std::string, std::uint64_t> depths;
    for (const std::string& id : ids) {
      auto row = TRY(select_record(store, connection, id));
      // An id whose record is not found is passed over, so one missing record does not fail the
      // whole read.
      if (!row) continue;
      std::optional<std::string> parent = row->parent_id;
      // Direct children of the linked folder become top-level, since the folder itself stands for
      // the remote root. With root R, folder F in R and note N in F, F loses its parent and gets
      // depth 0, while N keeps F and gets depth 1.
      if (parent && parent == local_root) parent.reset();
      std::uint64_t depth = 0;
      if (parent) {
        // A parent not seen before leaves the depth at 0.
        if (const auto known = depths.find(*parent); known != depths.end()) depth = known->second + 1;
      }
      depths[id] = depth;
      const Json json = TRY(record_json(connection, *row));
      records.emplace(id, read_workspace_record(json, std::move(parent), depth));
    }
    return records;
  });
}

// A missing record is an empty optional here, for callers that can go on without it;
// require_local_record has no empty answer and has to report an error instead.
Stored<std::optional<MemoryRecord>> find_local_record(MemoryStore& store, std::string_view id) {
  return store.read([&](DbConnection& connection) { return select_record(store, connection, id); });
}

Stored<MemoryRecord> require_local_record(MemoryStore& store, std::string_view id) {
  return store.read([&](DbConnection& connection) { return require_record(store, connection, id); });
}

}  // namespace elvast::memory
