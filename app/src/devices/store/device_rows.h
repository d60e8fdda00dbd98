#pragma once
// The rows of devices.sqlite as records, and the reads and lists the other
// parts of the store use. Every read takes the connection lock for its
// statement; a row whose column has an unexpected type fails the read.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "db/db_connection.h"
#include "db/db_row.h"
#include "devices/store/devices_store.h"

namespace elvast::devices {

struct Sandbox {
  std::string id;
  std::string name;
  std::string state;
  std::string image_version;
  std::string network;
  std::string request_key;
  std::string created_at;
  std::optional<std::string> started_at;
  std::optional<std::string> stopped_at;
  std::optional<std::string> last_reason;
  std::int64_t starts = 0;
};

struct Computer {
  std::string id;
  std::string name;
  std::string kind;
  std::string connection_method;
  std::string address;
  std::string created_at;
};

struct HostGrant {
  std::string id;
  std::string folder;
  std::vector<std::string> programs;
  bool apps = false;
  bool files = true;
  std::string note;
  std::string created_at;
};

// The OpenSSH connection of one kept computer (the computer id is the key
// its reader is asked for, so the record does not carry it).
struct RemoteConnection {
  std::string user;
  std::string host;
  std::int64_t port = 22;
  std::string state;
  std::optional<std::string> platform;
  std::vector<std::string> programs;
  std::optional<std::string> host_fingerprint;
  std::optional<std::string> last_error;
  std::optional<std::string> connected_at;
  std::string updated_at;
};

DbResult<Sandbox> sandbox_from_row(const DbRow& row);
DbResult<HostGrant> host_grant_from_row(const DbRow& row);

// A stored list of keys: a JSON array of strings, or an empty list when the
// text is anything else.
std::vector<std::string> stored_key_list(std::string_view text);

std::expected<Sandbox, ApiError> read_sandbox(DevicesStore& store, std::string_view id);
std::expected<std::vector<Sandbox>, ApiError> list_sandboxes(DevicesStore& store);  // newest first
std::expected<Computer, ApiError> read_computer(DevicesStore& store, std::string_view id);
std::expected<std::vector<Computer>, ApiError> list_computers(DevicesStore& store);  // oldest first
std::expected<HostGrant, ApiError> read_host_grant(DevicesStore& store, std::string_view id);
std::expected<std::vector<HostGrant>, ApiError> list_host_grants(DevicesStore& store);  // oldest first
// None when the computer has no connection row.
std::expected<std::optional<RemoteConnection>, ApiError> read_remote_connection(DevicesStore& store,
                                                                                std::string_view computer_id);

// Appends one event to the sandbox's log and keeps its newest 50, on a
// connection the caller holds under the store lock.
std::expected<void, ApiError> record_sandbox_event(DbConnection& connection, std::string_view sandbox_id,
                                                   std::string_view event);

}  // namespace elvast::devices
