/*
 * Keeps the remote computers as database rows and turns each into the JSON record that callers
 * receive. Adding checks the request field by field, then the limit, inserts the row and reads it
 * back; removing deletes the OpenSSH files first and the rows after. A record joins the computer's
 * row with its optional connection row, and the state in that second row decides the status, the
 * reason and whether a target for work is offered. Errors travel as ApiError values, and TRY
 * leaves the function at the first one.
 */
#include "devices/store/computers.h"

#include <unicode/utf8.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "db/db_failure.h"
#include "db/db_query.h"
#include "devices/remote/remote_endpoint.h"
#include "devices/remote/remote_files.h"
#include "devices/store/execution_targets.h"
#include "devices/store/remote_connections.h"
#include "devices/store/request_fields.h"

namespace elvast::devices {
namespace {

constexpr std::size_t kAddressLimit = 200;
constexpr std::string_view kNoAddressYet = "none";

// Spaces, controls and the other Unicode white space an address may not hold.
bool is_address_gap(UChar32 c) {
  return c <= 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the UTF-8 text one code point at a time, since gaps such as U+00A0 take more than one
// byte. U8_NEXT moves the index itself, which is why the loop header has no step, and gives a
// negative value for an ill-formed sequence, which does not count as a gap.
bool has_address_gap(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && is_address_gap(c)) return true;
  }
  return false;
}

template <class List>
bool listed(const List& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool known_method(std::string_view method) {
  return std::any_of(kConnectionMethods.begin(), kConnectionMethods.end(),
                     [&](const ConnectionMethod& known) { return known.id == method; });
}

// The fallback label covers a stored method that is not in the table.
std::string_view method_label(std::string_view method) {
  for (const auto& known : kConnectionMethods) {
    if (known.id == method) return known.label;
  }
  return "Connection";
}

// The defaults describe a computer without an address, so leaving out the connection gives the
// same row as choosing "none" with an empty address.
struct Reach {
  std::string method{kNoAddressYet};
  std::string address;
};

std::expected<Reach, ApiError> requested_reach(const Json& body) {
  const Json* connection = json_member(body, "connection");
  if (connection == nullptr || connection->is_null()) return Reach{};
  // This also refuses a connection that is not an object, such as the number 5, so the member
  // lookups below work on an object.
  if (!has_only_keys(*connection, {"method", "address"})) {
    return std::unexpected(api_error(400, "Provide only the supported fields."));
  }
  const Json* method = json_member(*connection, "method");
  // The type test has to come before get_ref, which throws when the value is not a string.
  if (method == nullptr || !method->is_string() || !known_method(method->get_ref<const std::string&>())) {
    return std::unexpected(api_error(400, "Choose how this computer would be reached."));
  }
  const Json* address = json_member(*connection, "address");
  // An address of another type counts as empty: 5 is accepted with "none" but refused with
  // "local-network", which needs one. Trimming comes first, so an address of blanks is also empty
  // and outer spaces do not count towards the limit.
  Reach reach{method->get<std::string>(),
              address && address->is_string() ? trim_unicode(address->get_ref<const std::string&>()) : ""};
  // Length is measured in characters, not bytes: 200 pass and 201 are refused. Only gaps inside
  // the address can still be found here, as the outer ones are trimmed.
  if (char_count(reach.address) > kAddressLimit || has_address_gap(reach.address)) {
    return std::unexpected(api_error(400, "Give an address of up to 200 characters without spaces."));
  }
  if (reach.method == kNoAddressYet && !reach.address.empty()) {
    return std::unexpected(api_error(400, "Choose how the address is reached, or leave it empty."));
  }
  if (reach.method != kNoAddressYet && reach.address.empty()) {
    return std::unexpected(
        api_error(400, "Give the address this computer is reached at, or choose \"No address yet\"."));
  }
  return reach;
}

std::expected<std::string, ApiError> requested_kind(const Json& body) {
  const Json* kind = json_member(body, "kind");
  // A missing or null kind means the first entry of the list, "computer".
  if (kind == nullptr || kind->is_null()) return std::string(kComputerKinds.front());
  if (!kind->is_string() || !listed(kComputerKinds, kind->get_ref<const std::string&>())) {
    return std::unexpected(api_error(400, "That kind of device is not supported."));
  }
  return kind->get<std::string>();
}

std::expected<void, ApiError> check_computer_limit(DevicesStore& store) {
  auto count = store.with_connection([](DbConnection& connection) {
    return or_database_failure(
        query_optional(connection, "SELECT count(*) FROM computers", [](const DbRow& row) { return row.integer(0); }));
  });
  if (!count) return std::unexpected(std::move(count).error());
  // Runs before the insert, so 49 rows leave room for one more and 50 refuse it.
  if (count->value_or(0) >= static_cast<std::int64_t>(kComputerLimit)) {
    return std::unexpected(
        api_error(409, "This computer keeps 50 remote computers. Remove one before adding another."));
  }
  return {};
}

struct ConnectionStatus {
  std::string status;
  std::string reason;
};

// Maps the stored state to the status and sentence shown to the person. No row means that nothing
// was prepared yet; a state not named below, such as "disconnected", reaches the last line.
ConnectionStatus status_of(const std::optional<RemoteConnection>& connection) {
  if (!connection) {
    return {"not-connected",
            "Not connected. Prepare a key, install it on the computer, confirm its host key, then connect; nothing is "
            "probed until you ask."};
  }
  const std::string& state = connection->state;
  if (state == "prepared") {
    return {"setup-required", "A key is prepared. Install the public key on the computer, then confirm its host key."};
  }
  if (state == "host-confirmed") {
    return {"setup-required",
            "The host key is confirmed. Connect when the public key is installed on the computer."};
  }
  if (state == "connected") {
    auto endpoint = check_remote_endpoint(connection->user, connection->host, connection->port);
    return {"connected", fmt::format("Connected as {}.", endpoint ? endpoint_label(*endpoint) : "")};
  }
  if (state == "failed") return {"unavailable", connection->last_error.value_or("The last connection failed.")};
  return {"not-connected", "Disconnected. Connect again to use it."};
}

}  // namespace

// The order of the checks decides which error a request with several mistakes gets. The limit
// comes after the field checks, so a malformed body is answered with 400 even when the list is
// full, and nothing is written before all of them pass.
std::expected<Json, ApiError> add_computer(DevicesStore& store, const Json& body) {
  if (!has_only_keys(body, {"name", "kind", "connection"})) {
    return std::unexpected(api_error(400, "Provide only the supported fields."));
  }
  Computer computer;
  computer.name = TRY(read_short_name(json_member(body, "name"), "Remote computer", "computer"));
  computer.kind = TRY(requested_kind(body));
  Reach reach = TRY(requested_reach(body));
  computer.connection_method = std::move(reach.method);
  computer.address = std::move(reach.address);
  TRY(check_computer_limit(store));
  // The prefix of 4 characters and 24 digits of the UUID make an id of 28 characters.
  computer.id = "cmp_" + new_uuid_simple().substr(0, 24);
  TRY(insert_computer(store, computer));
  // Read back rather than built from the local value, whose creation time is still unset; the
  // insert supplies it.
  return read_computer_json(store, computer.id);
}

std::expected<Json, ApiError> remove_computer(DevicesStore& store, std::string_view computer_id, const Json& body) {
  // Only an object with members is refused, so an empty object or null will do. This comes before
  // the lookup, so a body with fields gets 400 even for an unknown id.
  if (body.is_object() && !body.empty()) return std::unexpected(api_error(400, "Removing a computer takes no fields."));
  // The record is dropped; the call is here for its error, which stops an unknown id before any
  // file is touched.
  TRY(read_computer_json(store, computer_id));
  // If the files cannot be deleted the rows stay, so the computer is still listed and its removal
  // can be asked for again.
  TRY(remove_remote_files(store.computer_folder(computer_id)));
  auto removed = store.with_connection([&](DbConnection& connection) -> DbResult<void> {
    // A computer that was never prepared has no such row; a DELETE that matches nothing still
    // succeeds, so the second one runs.
    auto connection_row = connection.execute("DELETE FROM remote_connections WHERE computer_id=?1", computer_id);
    if (!connection_row) return std::unexpected(connection_row.error());
    auto computer_row = connection.execute("DELETE FROM computers WHERE id=?1", computer_id);
    if (!computer_row) return std::unexpected(computer_row.error());
    return {};
  });
  if (!removed) return std::unexpected(database_failure(removed.error()));
  return Json{{"removed", computer_id}};
}

std::expected<Json, ApiError> read_computer_json(DevicesStore& store, std::string_view computer_id) {
  const Computer computer = TRY(read_computer(store, computer_id));
  auto connection = TRY(read_remote_connection(store, computer_id));
  return computer_json(store, computer, connection);
}

Json computer_json(DevicesStore& store, const Computer& computer, const std::optional<RemoteConnection>& connection) {
  const auto [status, reason] = status_of(connection);
  // The null test comes first because the state can be read only when a connection row exists.
  const bool connected = connection && connection->state == "connected";
  return Json{
      {"connection",
       {{"method", computer.connection_method},
        {"label", method_label(computer.connection_method)},
        {"address", computer.address.empty() ? Json(nullptr) : Json(computer.address)},
        {"status", status},
        {"reason", reason}}},
      {"connections",
       Json::array({{{"method", computer.connection_method},
                     {"status", connected ? "connected" : "disconnected"},
                     {"reason", connected ? Json(nullptr) : Json(reason)}}})},
      {"createdAt", computer.created_at},
      {"execution", connected ? Json::array({remote_target_json(computer, *connection)}) : Json::array()},
      {"executionReason", connected ? kRemoteSandboxReason : kRemoteNotConnectedReason},
      {"id", computer.id},
      {"kind", computer.kind},
      {"name", computer.name},
      {"ownership", {{"accountId", store.account_id()}}},
      {"pairing", nullptr},
      {"role", "remote"},
      {"ssh", connection ? connection_json(store, computer, *connection) : Json(nullptr)},
  };
}

std::expected<void, ApiError> insert_computer(DevicesStore& store, const Computer& computer) {
  // The creation time is taken at the moment of the insert; the created_at of the passed computer
  // is not used.
  auto inserted = store.with_connection([&](DbConnection& connection) {
    return connection.execute(
        "INSERT INTO computers (id, name, kind, connection_method, address, created_at) VALUES (?1, ?2, ?3, ?4, ?5, "
        "?6)",
        computer.id, computer.name, computer.kind, computer.connection_method, computer.address, now_timestamp());
  });
  if (!inserted) return std::unexpected(database_failure(inserted.error()));
  return {};
}

}  // namespace elvast::devices
