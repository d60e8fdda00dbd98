/*
 * Takes a computer through its OpenSSH connection: a key pair, a pinned host key, a sign-in that
 * probes it, and at last a shell for runs. What is known is split in two: a row in
 * remote_connections holds the address, the state and the last result, while the computer's folder
 * holds the key files and the known host. Steps check whichever of the two they depend on, and
 * those that change the row answer by reading it back through remote_connection_status. Errors
 * travel up through TRY, so a failed check ends a step before its later effects.
 */
#include "devices/store/remote_connections.h"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "core/agent_folders.h"
#include "core/json_file.h"
#include "core/json_member.h"
#include "core/json_writer.h"
#include "core/store_failures.h"
#include "core/text.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "db/db_failure.h"
#include "devices/remote/openssh_command.h"
#include "devices/remote/remote_files.h"
#include "devices/remote/ssh_command.h"
#include "devices/store/request_fields.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kNotConnectedReason =
    "Not connected. Prepare a key, install it on the computer, confirm its host key, then connect; nothing is probed "
    "until you ask.";
constexpr auto kKeygenTimeLimit = 30s;
constexpr auto kProbeTimeLimit = 45s;
// These names go into the probe's shell text without quoting, so each must be a plain word. Those
// that are not also in kRequiredPrograms are reported but may be absent.
constexpr std::array<std::string_view, 10> kProbedPrograms{"sh",   "tar", "setsid",  "timeout", "git",
                                                           "node", "npm", "python3", "cargo",   "claude"};
// Each name must stand in kProbedPrograms too: read_probe looks for it among the programs found,
// so one that is never probed would make each connection fail.
constexpr std::array<std::string_view, 4> kRequiredPrograms{"sh", "tar", "setsid", "timeout"};

// OpenSSH processes run in real time: their deadlines guard against real
// computers, whatever clock drives the store's own waits.
Clock& process_clock() { return system_clock(); }

// The pointer leads into the store's own data and must not outlive it. Presence is tested before
// `programs` is dereferenced.
std::expected<const OpenSshPrograms*, ApiError> require_client(const DevicesStore& store) {
  if (!store.openssh().present()) return std::unexpected(api_error(503, store.openssh().missing_reason));
  const OpenSshPrograms& programs = *store.openssh().programs;
  // Found when the store opened, and run outside any wall: a grant made over
  // its folder since may have let an agent replace it.
  for (const fs::path& program : {programs.ssh, programs.keygen, programs.keyscan}) {
    if (lies_in_agent_folder(program)) return std::unexpected(api_error(503, std::string(kOpenSshInAgentFolder)));
  }
  return &programs;
}

// A missing row means the steps were taken out of order, hence the 409; a failed read keeps its
// own error.
std::expected<RemoteConnection, ApiError> require_connection(DevicesStore& store, std::string_view computer_id) {
  auto row = TRY(read_remote_connection(store, computer_id));
  if (!row) return std::unexpected(api_error(409, "Prepare the connection first."));
  return std::move(*row);
}

// The stored address goes through the same check as a requested one each time it is used, so a row
// that no longer passes is refused before a command is built from it.
std::expected<RemoteEndpoint, ApiError> endpoint_of(const RemoteConnection& connection) {
  return check_remote_endpoint(connection.user, connection.host, connection.port);
}

Json client_json(const DevicesStore& store) {
  return store.openssh().present() ? Json("openssh") : Json(nullptr);
}

// The counterpart of client_json: exactly one of the two is null in a view.
Json client_reason_json(const DevicesStore& store) {
  return store.openssh().present() ? Json(nullptr) : Json(store.openssh().missing_reason);
}

// The value of a successful statement is dropped, so a caller cannot learn from this whether an
// UPDATE matched a row.
std::expected<void, ApiError> execute(DevicesStore& store, std::string_view sql, const auto&... args) {
  auto done = store.with_connection([&](DbConnection& connection) { return connection.execute(sql, args...); });
  if (!done) return std::unexpected(database_failure(done.error()));
  return {};
}

// absent or null: 22; an integer as it is (the address check judges its
// range); anything else is refused.
std::expected<std::int64_t, ApiError> requested_port(const Json& body) {
  const Json* port = json_member(body, "port");
  if (port == nullptr || port->is_null()) return 22;
  // Large values are capped before the signed conversion, where they could turn negative or wrap.
  // 70000 and 18446744073709551615 both become 65536, just past the last port, and 2222 passes
  // unchanged.
  if (port->is_number_unsigned()) return port->get<std::uint64_t>() > 65535 ? 65536 : port->get<std::int64_t>();
  // Unsigned values have already returned, so this passes on negative ones such as -1 for the
  // address check to judge.
  if (port->is_number_integer()) return port->get<std::int64_t>();
  return std::unexpected(api_error(400, "Give a port between 1 and 65535."));
}

// Makes the computer's key pair with ssh-keygen, unless a key file is there.
std::expected<void, ApiError> make_key_pair(const OpenSshPrograms& client, const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(file_failure(error.message()));
  fs::permissions(folder, fs::perms::owner_all, error);
  // symlink_status does not follow links, so even a dangling link named `key` counts as a key.
  // prepare_connection comes here only when no public key could be read, so a key found now is
  // half of a pair, and ssh-keygen must not be started over it.
  if (fs::exists(fs::symlink_status(folder / "key", error))) {
    return std::unexpected(api_error(409, "A key already exists for this computer. Revoke it before preparing another."));
  }
  TRY(write_openssh_config(folder));
  PreparedCommand keygen = openssh_command(client.keygen, folder);
  // ssh-keygen writes the private key to the path after -f and the public one beside it as
  // key.pub, which is read back below.
  keygen.arguments = {"-q", "-t", "ed25519", "-N", "", "-C", "elvast-devices", "-f", (folder / "key").string()};
  const SshOutput made = TRY(run_ssh_process(std::move(keygen), {}, kKeygenTimeLimit, process_clock()));
  // An exit code of 0 is not enough; the key file must be there as well.
  if (made.exit_code != 0 || !fs::is_regular_file(folder / "key", error)) {
    std::string_view reason = made.standard_error;
    // Only the first line of the error output reaches the message: "bad path\r\nusage" becomes
    // "bad path". Without a newline, find gives npos and the whole text is kept.
    reason = reason.substr(0, reason.find('\n'));
    if (reason.ends_with('\r')) reason.remove_suffix(1);
    return std::unexpected(
        api_error(503, fmt::format("The key could not be made ({}).", made.standard_error.empty() ? "no reason" : reason)));
  }
  auto public_key = read_file_bytes(folder / "key.pub");
  if (!public_key) return std::unexpected(file_failure(public_key.error().message));
  const std::string trimmed = trim_unicode(*public_key);
  // "ssh-ed25519 " is 12 characters long. Trimming has removed a trailing space, so a line with
  // the type alone is 11 characters and is refused; what passes has something after the type.
  if (trimmed.size() < 12 || !trimmed.starts_with("ssh-ed25519 ")) {
    return std::unexpected(api_error(503, "The key could not be made."));
  }
  return {};
}

Json scanned_keys_json(const std::vector<HostKey>& keys) {
  Json list = Json::array();
  for (const auto& key : keys) list.push_back(Json{{"fingerprint", key.fingerprint}, {"kind", key.kind}});
  return list;
}

// The parts are joined with "; " and not "&&", so a missing program does not stop the later
// checks. The last echo marks that the shell reached the end and leaves exit code 0 even when
// programs are missing. A typical output is "Linux x86_64", "have sh", "have tar" and
// "elvast-probe-done", each on its own line.
std::string probe_script() {
  std::string script = "uname -sm; ";
  for (std::size_t i = 0; i < kProbedPrograms.size(); ++i) {
    if (i > 0) script += "; ";
    script += fmt::format("command -v {0} >/dev/null 2>&1 && echo \"have {0}\"", kProbedPrograms[i]);
  }
  return script + "; echo elvast-probe-done";
}

struct ProbeResult {
  std::string platform;
  std::vector<std::string> programs;
};

std::expected<ProbeResult, ApiError> read_probe(const SshOutput& output) {
  const std::string text = to_valid_utf8(output.standard_output);
  // The marker is looked for before the exit code, so output without it gets this message whatever
  // the code was.
  if (text.find("elvast-probe-done") == std::string::npos) {
    return std::unexpected(
        api_error(503, "The computer answered, but not as a Unix shell. Direct work needs a POSIX shell on it."));
  }
  ProbeResult probe;
  std::string_view rest = text;
  bool first = true;
  // For "Linux x86_64\nhave sh\nelvast-probe-done\n" the platform becomes "Linux x86_64" and the
  // programs hold "sh"; the marker line lacks the "have " prefix and is passed over.
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (first) probe.platform = trim_unicode(line);
    if (!first && line.size() >= 5 && line.starts_with("have ")) probe.programs.push_back(trim_unicode(line.substr(5)));
    first = false;
    // A last line without a newline ends the loop here. Going on would add 1 to npos, which wraps
    // to 0, and the same line would be read forever.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // The order of the output does not matter, only that each required name was reported.
  const bool complete = std::all_of(kRequiredPrograms.begin(), kRequiredPrograms.end(), [&](std::string_view name) {
    return std::find(probe.programs.begin(), probe.programs.end(), name) != probe.programs.end();
  });
  if (output.exit_code != 0 || !complete) {
    return std::unexpected(api_error(503, "Direct remote work needs sh, tar, setsid and timeout on that computer."));
  }
  return probe;
}

std::expected<ProbeResult, ApiError> probe_computer(const OpenSshPrograms& client, const RemoteEndpoint& endpoint,
                                                    const fs::path& folder) {
  const SshOutput output =
      TRY(run_ssh_command(client, endpoint, folder, probe_script(), {}, kProbeTimeLimit, process_clock()));
  return read_probe(output);
}

// Keeps its own copies of the programs, address and folder, so it does not depend on the row or
// the store after it is made. It never looks at the connection state; remote_run_target checks
// that before making one.
class OpenSshShell final : public RemoteShell {
 public:
  OpenSshShell(OpenSshPrograms client, RemoteEndpoint endpoint, fs::path folder)
      : client_(std::move(client)), endpoint_(std::move(endpoint)), folder_(std::move(folder)) {}

  std::expected<SshOutput, ApiError> run_command(std::string_view command, std::string_view input,
                                                 std::chrono::milliseconds time_limit) override {
    return run_ssh_command(client_, endpoint_, folder_, command, input, time_limit, process_clock());
  }
  std::string target_label() const override { return endpoint_label(endpoint_); }

 private:
  OpenSshPrograms client_;
  RemoteEndpoint endpoint_;
  fs::path folder_;
};

}  // namespace

Json connection_json(DevicesStore& store, const Computer& computer, const RemoteConnection& connection) {
  const fs::path folder = store.computer_folder(computer.id);
  std::optional<std::string> fingerprint = connection.host_fingerprint;
  // The row's fingerprint comes first; the pinned file fills in when the row has none, as when a
  // row is new but the folder still holds a known host.
  if (!fingerprint) {
    if (auto pinned = read_known_host_key(folder)) fingerprint = pinned->fingerprint;
  }
  // An address that fails the check only empties the label here, so the view can still be shown
  // and the connection prepared again.
  auto endpoint = endpoint_of(connection);
  return Json{
      {"client", client_json(store)},
      {"clientReason", client_reason_json(store)},
      {"computerId", computer.id},
      {"computerName", computer.name},
      {"connectedAt", json_or_null(connection.connected_at)},
      {"host", connection.host},
      {"hostFingerprint", json_or_null(fingerprint)},
      {"label", endpoint ? endpoint_label(*endpoint) : ""},
      {"lastError", json_or_null(connection.last_error)},
      {"platform", json_or_null(connection.platform)},
      {"port", connection.port},
      {"programs", connection.programs},
      {"publicKey", json_or_null(read_public_key(folder))},
      {"state", connection.state},
      {"steps",
       {"Prepare: Devices makes a key pair for this computer only; the private key stays here.",
        "Install: add the public key shown to ~/.ssh/authorized_keys of that account on the computer.",
        "Confirm: compare the computer's host key fingerprint and confirm it once.",
        "Connect: Devices signs in with that key in batch mode and learns what the computer offers."}},
      {"updatedAt", connection.updated_at},
      {"user", connection.user},
  };
}

std::expected<Json, ApiError> remote_connection_status(DevicesStore& store, std::string_view computer_id) {
  const Computer computer = TRY(read_computer(store, computer_id));
  auto row = TRY(read_remote_connection(store, computer_id));
  if (row) return connection_json(store, computer, *row);
  // This short form has no address, key or steps, so a reader has to look at `state` before it
  // expects the members of the full view.
  return Json{{"client", client_json(store)},
              {"clientReason", client_reason_json(store)},
              {"computerId", computer.id},
              {"computerName", computer.name},
              {"reason", kNotConnectedReason},
              {"state", "none"}};
}

// The fields, the computer, the client and the address are checked before a key is made, so a
// refused request leaves no key files behind. The key comes before the row, so a failed ssh-keygen
// adds no row.
std::expected<Json, ApiError> prepare_connection(DevicesStore& store, std::string_view computer_id, const Json& body) {
  if (!has_only_keys(body, {"user", "host", "port"})) {
    return std::unexpected(api_error(400, "Provide only the supported fields."));
  }
  const Computer computer = TRY(read_computer(store, computer_id));
  const OpenSshPrograms* client = TRY(require_client(store));
  const std::int64_t port = TRY(requested_port(body));
  const Json* user = json_member(body, "user");
  const Json* host = json_member(body, "host");
  // A missing or non-text user becomes empty and is left to the address check, while a missing or
  // non-text host falls back to the address kept for the computer.
  const RemoteEndpoint endpoint = TRY(check_remote_endpoint(
      user && user->is_string() ? user->get<std::string>() : "",
      host && host->is_string() ? host->get<std::string>() : computer.address, port));
  const fs::path folder = store.computer_folder(computer.id);
  // A key pair that is already there is kept, with its pinned host key.
  if (!read_public_key(folder)) TRY(make_key_pair(*client, folder));
  // Preparing again replaces the address. A connected row drops to 'disconnected', because its
  // probe was made with the earlier details; another state, such as 'host-confirmed', stays. The
  // stored fingerprint, platform and programs are not touched.
  TRY(execute(store,
              "INSERT INTO remote_connections (computer_id, user, host, port, state, updated_at) VALUES (?1, ?2, ?3, "
              "?4, 'prepared', ?5)\n"
              "ON CONFLICT(computer_id) DO UPDATE SET user=excluded.user, host=excluded.host, port=excluded.port, "
              "state=CASE WHEN remote_connections.state='connected' THEN 'disconnected' ELSE remote_connections.state "
              "END, updated_at=excluded.updated_at",
              computer.id, endpoint.user, endpoint.host, static_cast<std::int64_t>(endpoint.port), now_timestamp()));
  return remote_connection_status(store, computer_id);
}

std::expected<Json, ApiError> scan_connection(DevicesStore& store, std::string_view computer_id) {
  const OpenSshPrograms* client = TRY(require_client(store));
  const RemoteConnection connection = TRY(require_connection(store, computer_id));
  const RemoteEndpoint endpoint = TRY(endpoint_of(connection));
  // The result goes only into the answer; confirm_host_key makes its own scan and does not rely on
  // this one.
  const auto keys = TRY(scan_host_keys(client->keyscan, endpoint, store.computer_folder(computer_id), process_clock()));
  return Json{{"computerId", computer_id},
              {"keys", scanned_keys_json(keys)},
              {"note",
               "Compare one of these with the fingerprint the computer itself shows (for example `ssh-keygen -lf "
               "/etc/ssh/ssh_host_ed25519_key.pub` on it), then confirm it."}};
}

std::expected<Json, ApiError> confirm_host_key(DevicesStore& store, std::string_view computer_id, const Json& body) {
  if (!has_only_keys(body, {"fingerprint"})) return std::unexpected(api_error(400, "Provide only the supported fields."));
  const OpenSshPrograms* client = TRY(require_client(store));
  const Json* given = json_member(body, "fingerprint");
  const std::string fingerprint = given && given->is_string() ? trim_unicode(given->get_ref<const std::string&>()) : "";
  // "SHA256:" is 7 characters. This test judges only the prefix; the rest is settled against the
  // keys scanned below.
  if (fingerprint.size() < 7 || !fingerprint.starts_with("SHA256:")) {
    return std::unexpected(api_error(400, "Give the SHA256 fingerprint you compared."));
  }
  const RemoteConnection connection = TRY(require_connection(store, computer_id));
  const RemoteEndpoint endpoint = TRY(endpoint_of(connection));
  const fs::path folder = store.computer_folder(computer_id);
  // Never trusted from the request alone: it must be offered at this moment.
  const auto offered = TRY(scan_host_keys(client->keyscan, endpoint, folder, process_clock()));
  // The known host is written before the row, so the row does not claim a confirmed key that could
  // not be pinned. The row then takes the fingerprint of the chosen key, not the request's text.
  const HostKey chosen = TRY(write_known_host(folder, endpoint, offered, fingerprint));
  // A row in 'prepared', 'failed' or 'disconnected' moves to 'host-confirmed', while a connected
  // one stays connected. An earlier error is cleared in either case.
  TRY(execute(store,
              "UPDATE remote_connections SET host_fingerprint=?1, state=CASE WHEN state IN "
              "('prepared','failed','disconnected') THEN 'host-confirmed' ELSE state END, last_error=NULL, "
              "updated_at=?2 WHERE computer_id=?3",
              chosen.fingerprint, now_timestamp(), computer_id));
  return remote_connection_status(store, computer_id);
}

// The key and the pinned host key are both checked before the probe, so a step taken too early
// gets a 409, starts no sign-in and leaves the row as it was. The row's state is not consulted: a
// disconnected computer can connect again without a new confirmation, and a connected one is
// simply probed anew.
std::expected<Json, ApiError> connect_remote(DevicesStore& store, std::string_view computer_id) {
  const OpenSshPrograms* client = TRY(require_client(store));
  const RemoteConnection connection = TRY(require_connection(store, computer_id));
  const fs::path folder = store.computer_folder(computer_id);
  if (!read_public_key(folder)) {
    return std::unexpected(api_error(409, "No key is prepared for this computer. Prepare one first."));
  }
  if (!read_known_host_key(folder)) {
    return std::unexpected(api_error(409, "Confirm the computer's host key before connecting."));
  }
  const RemoteEndpoint endpoint = TRY(endpoint_of(connection));
  auto probe = probe_computer(*client, endpoint, folder);
  if (!probe) {
    // The caller still gets the probe's own error, unless recording it fails, in which case the
    // database error is returned. The platform, programs and connection time of an earlier success
    // stay in the row.
    TRY(set_connection_state(store, computer_id, "failed", probe.error().message));
    return std::unexpected(std::move(probe).error());
  }
  // Taken once, so that connected_at and updated_at are equal after a successful connect.
  const std::string now = now_timestamp();
  // The programs are stored as JSON text, such as ["sh","tar"], with an empty list if they cannot
  // be written as JSON.
  TRY(execute(store,
              "UPDATE remote_connections SET state='connected', platform=?1, programs=?2, last_error=NULL, "
              "connected_at=?3, updated_at=?3 WHERE computer_id=?4",
              probe->platform, write_json(Json(probe->programs)).value_or("[]"), now, computer_id));
  return remote_connection_status(store, computer_id);
}

std::expected<Json, ApiError> disconnect_remote(DevicesStore& store, std::string_view computer_id) {
  auto row = TRY(read_remote_connection(store, computer_id));
  if (!row) return std::unexpected(api_error(404, "This computer has no connection."));
  // Only the row changes and no process is started. Passing no error clears the last one, and
  // since the key files are left alone, connect_remote can follow directly.
  TRY(set_connection_state(store, computer_id, "disconnected", std::nullopt));
  return remote_connection_status(store, computer_id);
}

// The files go first: if removing them fails, the row remains and the revoke can be repeated,
// whereas the other order could leave keys behind a state of "none". No row is required, so this
// also clears a key left by a prepare that failed before its row was stored.
std::expected<Json, ApiError> revoke_connection(DevicesStore& store, std::string_view computer_id) {
  const Computer computer = TRY(read_computer(store, computer_id));
  TRY(remove_remote_files(store.computer_folder(computer.id)));
  TRY(execute(store, "DELETE FROM remote_connections WHERE computer_id=?1", computer.id));
  return remote_connection_status(store, computer_id);
}

// Replaces both the state and the error, so passing no error erases the old one. The state is not
// checked here, and its spelling must match the literals in the SQL above and the "connected" test
// in remote_run_target.
std::expected<void, ApiError> set_connection_state(DevicesStore& store, std::string_view computer_id,
                                                   std::string_view state,
                                                   const std::optional<std::string>& last_error) {
  return execute(store, "UPDATE remote_connections SET state=?1, last_error=?2, updated_at=?3 WHERE computer_id=?4",
                 state, last_error, now_timestamp(), computer_id);
}

std::expected<std::pair<std::unique_ptr<RemoteShell>, Json>, ApiError> remote_run_target(DevicesStore& store,
                                                                                          std::string_view computer_id) {
  const Computer computer = TRY(read_computer(store, computer_id));
  auto row = TRY(read_remote_connection(store, computer_id));
  // This trusts the recorded state and contacts nothing, so a computer that has since gone offline
  // shows itself only when a command is run.
  if (!row || row->state != "connected") {
    return std::unexpected(api_error(409, "That computer is not connected. Connect it in Devices first."));
  }
  const OpenSshPrograms* client = TRY(require_client(store));
  RemoteEndpoint endpoint = TRY(endpoint_of(*row));
  std::unique_ptr<RemoteShell> shell =
      std::make_unique<OpenSshShell>(*client, std::move(endpoint), store.computer_folder(computer.id));
  // The view is built from the same row as the shell's address, so both describe one endpoint even
  // if the connection is prepared anew meanwhile.
  return std::pair{std::move(shell), connection_json(store, computer, *row)};
}

}  // namespace elvast::devices
