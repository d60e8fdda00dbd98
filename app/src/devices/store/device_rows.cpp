/*
 * Turns rows of the devices database into records and answers reads by id and in lists. A query
 * goes through read_one or read_all, which run it under the connection lock, map its rows with a
 * function built on ColumnReader and turn a database error into an ApiError; found_or then makes a
 * missing sandbox, computer or grant a 404. Because these reads take the store's non-recursive
 * lock themselves, code already holding it must not call them; record_sandbox_event is handed the
 * locked connection instead.
 */
#include "devices/store/device_rows.h"

#include "core/json_reader.h"
#include "core/timestamp.h"
#include "db/db_failure.h"
#include "db/db_query.h"

namespace elvast::devices {
namespace {

constexpr std::int64_t kEventsKept = 50;

// Reads every named column of a row into the fields of a record, stopping at
// the first column that fails.
class ColumnReader {
 public:
  explicit ColumnReader(const DbRow& row) : row_(row) {}

  // Returns the reader itself so that calls chain, one per column. The type of `field` selects how
  // the column is read, so changing a record's field type also changes which column type is
  // accepted. After a failure the remaining fields stay as they were.
  template <class T>
  ColumnReader& operator()(std::string_view column, T& field) {
    if (!error_) {
      auto value = read<T>(column);
      if (value) {
        field = std::move(*value);
      } else {
        error_ = std::move(value).error();
      }
    }
    return *this;
  }

  // The mappers let the chain fill a local record and then move that same record in here. C++17
  // and later evaluate the whole chain before this argument, so every field is already set when
  // the record is moved.
  template <class Record>
  DbResult<Record> finish(Record record) {
    if (error_) return std::unexpected(std::move(*error_));
    return record;
  }

 private:
  template <class T>
  DbResult<T> read(std::string_view column) {
    if constexpr (std::is_same_v<T, bool>) {
      auto value = row_.integer(column);
      if (!value) return std::unexpected(std::move(value).error());
      // Any nonzero integer counts as true: 0 gives false, 1 and 2 both give true.
      return *value != 0;
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      auto value = row_.text(column);
      if (!value) return std::unexpected(std::move(value).error());
      // Text that is not a list of strings gives an empty list and the row still succeeds; only a
      // failed text read is an error.
      return stored_key_list(*value);
    } else if constexpr (std::is_same_v<T, std::string>) {
      return row_.text(column);
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
      return row_.optional_text(column);
    } else {
      return row_.integer(column);
    }
  }

  // Held by reference, so a reader must not outlive its row; the mappers use it within one
  // expression.
  const DbRow& row_;
  std::optional<DbError> error_;
};

DbResult<Computer> computer_from_row(const DbRow& row) {
  Computer computer;
  return ColumnReader(row)("id", computer.id)("name", computer.name)("kind", computer.kind)(
             "connection_method", computer.connection_method)("address", computer.address)("created_at",
                                                                                             computer.created_at)
      .finish(std::move(computer));
}

DbResult<RemoteConnection> connection_from_row(const DbRow& row) {
  RemoteConnection connection;
  return ColumnReader(row)("user", connection.user)("host", connection.host)("port", connection.port)(
             "state", connection.state)("platform", connection.platform)("programs", connection.programs)(
             "host_fingerprint", connection.host_fingerprint)("last_error", connection.last_error)(
             "connected_at", connection.connected_at)("updated_at", connection.updated_at)
      .finish(std::move(connection));
}

// Unwraps two layers: a failed read keeps its own error, an empty optional becomes a 404 with the
// `missing` text, and a found record is moved out.
template <class T>
std::expected<T, ApiError> found_or(std::expected<std::optional<T>, ApiError> row, std::string_view missing) {
  if (!row) return std::unexpected(std::move(row).error());
  if (!*row) return std::unexpected(api_error(404, missing));
  return std::move(**row);
}

template <class Map>
auto read_one(DevicesStore& store, std::string_view sql, Map map, std::string_view id) {
  return store.with_connection(
      [&](DbConnection& connection) { return or_database_failure(query_optional(connection, sql, map, id)); });
}

template <class Map>
auto read_all(DevicesStore& store, std::string_view sql, Map map) {
  return store.with_connection(
      [&](DbConnection& connection) { return or_database_failure(query_rows(connection, sql, map)); });
}

}  // namespace

DbResult<Sandbox> sandbox_from_row(const DbRow& row) {
  Sandbox sandbox;
  return ColumnReader(row)("id", sandbox.id)("name", sandbox.name)("state", sandbox.state)(
             "image_version", sandbox.image_version)("network", sandbox.network)("request_key", sandbox.request_key)(
             "created_at", sandbox.created_at)("started_at", sandbox.started_at)("stopped_at", sandbox.stopped_at)(
             "last_reason", sandbox.last_reason)("starts", sandbox.starts)
      .finish(std::move(sandbox));
}

DbResult<HostGrant> host_grant_from_row(const DbRow& row) {
  HostGrant grant;
  return ColumnReader(row)("id", grant.id)("folder", grant.folder)("programs", grant.programs)("apps", grant.apps)(
             "files", grant.files)("note", grant.note)("created_at", grant.created_at)
      .finish(std::move(grant));
}

std::vector<std::string> stored_key_list(std::string_view text) {
  auto value = read_json(text);
  if (!value || !value->is_array()) return {};
  std::vector<std::string> keys;
  for (const auto& item : *value) {
    // One item that is not a string drops the keys gathered before it: a list of "git" and 1 gives
    // an empty list, not "git" alone.
    if (!item.is_string()) return {};
    keys.push_back(item.get<std::string>());
  }
  return keys;
}

std::expected<Sandbox, ApiError> read_sandbox(DevicesStore& store, std::string_view id) {
  return found_or(read_one(store, "SELECT * FROM sandboxes WHERE id=?1", sandbox_from_row, id),
                  "That sandbox is not on this computer.");
}

// created_at is text, so the order is that of strings, which is time order only while timestamps
// share one format.
std::expected<std::vector<Sandbox>, ApiError> list_sandboxes(DevicesStore& store) {
  return read_all(store, "SELECT * FROM sandboxes ORDER BY created_at DESC", sandbox_from_row);
}

std::expected<Computer, ApiError> read_computer(DevicesStore& store, std::string_view id) {
  return found_or(read_one(store, "SELECT * FROM computers WHERE id=?1", computer_from_row, id),
                  "That computer is not kept on this computer.");
}

std::expected<std::vector<Computer>, ApiError> list_computers(DevicesStore& store) {
  return read_all(store, "SELECT * FROM computers ORDER BY created_at", computer_from_row);
}

std::expected<HostGrant, ApiError> read_host_grant(DevicesStore& store, std::string_view id) {
  return found_or(read_one(store, "SELECT * FROM host_grants WHERE id=?1", host_grant_from_row, id),
                  "That grant is not on this computer.");
}

std::expected<std::vector<HostGrant>, ApiError> list_host_grants(DevicesStore& store) {
  return read_all(store, "SELECT * FROM host_grants ORDER BY created_at", host_grant_from_row);
}

// A computer without a connection row is an ordinary answer, so the optional is passed on without
// found_or.
std::expected<std::optional<RemoteConnection>, ApiError> read_remote_connection(DevicesStore& store,
                                                                                std::string_view computer_id) {
  return read_one(store, "SELECT * FROM remote_connections WHERE computer_id=?1", connection_from_row, computer_id);
}

std::expected<void, ApiError> record_sandbox_event(DbConnection& connection, std::string_view sandbox_id,
                                                   std::string_view event) {
  auto inserted = connection.execute("INSERT INTO sandbox_events (sandbox_id, at, event) VALUES (?1, ?2, ?3)",
                                     sandbox_id, now_timestamp(), event);
  if (!inserted) return std::unexpected(database_failure(inserted.error()));
  // Deletes what lies outside this sandbox's newest 50 ids: if its events have ids 1 to 51, the
  // inner select keeps 51 down to 2 and id 1 goes. The outer sandbox_id test is needed too,
  // because other sandboxes' ids are not in the inner list either and would be deleted without it.
  auto pruned = connection.execute(
      "DELETE FROM sandbox_events WHERE sandbox_id=?1 AND id NOT IN (SELECT id FROM sandbox_events WHERE "
      "sandbox_id=?1 ORDER BY id DESC LIMIT ?2)",
      sandbox_id, kEventsKept);
  if (!pruned) return std::unexpected(database_failure(pruned.error()));
  return {};
}

}  // namespace elvast::devices
