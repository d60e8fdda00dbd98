#pragma once
// The OpenSSH connection of a kept computer, step by step as the person
// takes them: prepare a key pair for that computer alone, confirm the host
// key the computer offers, connect once with a probe, disconnect or revoke.
// Nothing is probed until the person asks, and no lock is held while an
// OpenSSH process runs.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/api_error.h"
#include "core/json.h"
#include "devices/remote/openssh_client.h"
#include "devices/remote/remote_endpoint.h"
#include "devices/remote/remote_shell.h"
#include "devices/remote/ssh_process.h"
#include "devices/store/device_rows.h"
#include "devices/store/devices_store.h"

namespace elvast::devices {

// GET .../computers/<id>/connection: the connection view, or the short
// object with `state` "none" when the computer has no connection.
std::expected<Json, ApiError> remote_connection_status(DevicesStore& store, std::string_view computer_id);
// POST .../connection/prepare with `user`, `host` and `port`.
std::expected<Json, ApiError> prepare_connection(DevicesStore& store, std::string_view computer_id, const Json& body);
// POST .../connection/scan: the host keys the computer offers now; changes nothing.
std::expected<Json, ApiError> scan_connection(DevicesStore& store, std::string_view computer_id);
// POST .../connection/confirm with the `fingerprint` the person compared,
// which must be one the computer offers at this moment.
std::expected<Json, ApiError> confirm_host_key(DevicesStore& store, std::string_view computer_id, const Json& body);
// POST .../connection/connect: signs in once in batch mode and probes what
// the computer offers; a failure is recorded in the row.
std::expected<Json, ApiError> connect_remote(DevicesStore& store, std::string_view computer_id);
// POST .../connection/disconnect: keeps the key and the pinned host key.
std::expected<Json, ApiError> disconnect_remote(DevicesStore& store, std::string_view computer_id);
// POST .../connection/revoke: deletes the key files and the connection.
std::expected<Json, ApiError> revoke_connection(DevicesStore& store, std::string_view computer_id);

// The connection view; reads key.pub and known_hosts, starts no process.
Json connection_json(DevicesStore& store, const Computer& computer, const RemoteConnection& connection);
std::expected<void, ApiError> set_connection_state(DevicesStore& store, std::string_view computer_id,
                                                   std::string_view state,
                                                   const std::optional<std::string>& last_error);
// A connected computer's shell with its connection view; 409 when it is not
// connected.
std::expected<std::pair<std::unique_ptr<RemoteShell>, Json>, ApiError> remote_run_target(DevicesStore& store,
                                                                                          std::string_view computer_id);

}  // namespace elvast::devices
