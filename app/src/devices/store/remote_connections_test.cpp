/*
 * Drives the steps of a remote connection through the store: prepare, scan, confirm the host key,
 * connect, disconnect and revoke. The client behind them is either absent, a shell script that
 * prints a chosen probe answer, or the OpenSSH found on the machine, the last one also against a
 * test server started for the purpose. Each step leaves state for the next in the store and in the
 * computer's folder (key, key.pub, known_hosts), so the order of calls within a test is part of
 * what is tested. Reopening the store swaps the client while the computers and their files stay.
 */
#include "devices/store/remote_connections.h"

#include <sys/stat.h>

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/agent_folders.h"
#include "devices/remote/host_key.h"
#include "devices/remote/test_sshd.h"
#include "devices/store/computers.h"
#include "devices/store/test_devices.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Adds two helpers to the store fixture: one registers a computer, the other builds a client whose
// probe answer the test chooses.
class RemoteConnectionsTest : public testing::DevicesStoreTest {
 protected:
  // A refused add marks the test failed but does not end it; the empty id keeps the helper from
  // reading a result that is not there.
  std::string add(const Json& connection = nullptr) {
    auto computer = add_computer(store(), Json{{"name", "Box"}, {"connection", connection}});
    EXPECT_TRUE(computer);
    return computer ? (*computer)["id"].get<std::string>() : "";
  }
  // An OpenSSH client whose ssh is a script printing `probe_output`, for
  // probes a real server would not give.
  OpenSshClient scripted_ssh(const std::string& probe_output, int exit_code) {
    // The script gets a folder of its own, so a test can grant agents exactly the folder the
    // client lives in.
    const fs::path script = data_ / "bin/ssh";
    fs::create_directories(script.parent_path());
    // The output becomes printf's format inside single quotes: `\\n` in a C++ literal reaches the
    // shell as `\n` and prints as a line break, while a quote or a percent sign in it would change
    // the script. The stream is a temporary and closes with this statement, so the script is
    // complete before it is made executable and run.
    std::ofstream(script) << fmt::format("#!/bin/sh\nprintf '{}'\nexit {}\n", probe_output, exit_code);
    ::chmod(script.c_str(), 0755);
    // Only ssh is replaced. The key generator is the system's, so a test with this client can
    // still prepare a real key pair.
    return OpenSshClient{OpenSshPrograms{script, "/usr/bin/ssh-keygen", "/usr/bin/ssh-keyscan"}, {}};
  }
};

// Without a client, status and revoke still answer, while the steps that would run OpenSSH give
// 503 with the same reason the status shows.
TEST_F(RemoteConnectionsTest, WithoutAClientTheViewsAnswerAndTheStepsRefuse) {
  const std::string id = add();
  const Json status = remote_connection_status(store(), id).value();
  EXPECT_EQ(status["state"], "none");
  EXPECT_EQ(status["client"], nullptr);
  EXPECT_EQ(status["clientReason"], kOpenSshMissingReason);
  EXPECT_EQ(status["computerName"], "Box");
  const ApiError missing{503, std::string(kOpenSshMissingReason)};
  EXPECT_EQ(prepare_connection(store(), id, Json{{"user", "pi"}, {"host", "h"}}).error(), missing);
  EXPECT_EQ(scan_connection(store(), id).error(), missing);
  EXPECT_EQ(confirm_host_key(store(), id, Json{{"fingerprint", "SHA256:x"}}).error(), missing);
  EXPECT_EQ(connect_remote(store(), id).error(), missing);
  // Disconnecting needs no client, so the missing connection is what it reports. Revoking when
  // nothing was prepared succeeds and leaves the state at none.
  EXPECT_EQ(disconnect_remote(store(), id).error(), api_error(404, "This computer has no connection."));
  EXPECT_EQ(revoke_connection(store(), id)->at("state"), "none");
  EXPECT_EQ(remote_connection_status(store(), "cmp_unknown").error(),
            api_error(404, "That computer is not kept on this computer."));
}

// The client is found once, as the store opens, and runs outside any wall:
// once a grant takes in its folder an agent may have replaced it.
TEST_F(RemoteConnectionsTest, AClientInAFolderAgentsMayNowWriteIsNotRun) {
  // The store opens with this client before the folder is granted, so the refusal below can only
  // come from a check made when the step runs.
  reopen(scripted_ssh("", 0));
  const std::string id = add();
  AgentFolderSource grants([&] { return std::vector<fs::path>{data_ / "bin"}; });
  EXPECT_EQ(prepare_connection(store(), id, Json{{"user", "pi"}, {"host", "h"}}).error(),
            api_error(503, std::string(kOpenSshInAgentFolder)));
  // The refusal comes before a key is made, so nothing is left in the computer's folder.
  EXPECT_FALSE(fs::exists(store().computer_folder(id) / "key"));
}

// Covers the field checks, the defaults taken from the computer, and what happens to an existing
// key when prepare is called again.
TEST_F(RemoteConnectionsTest, PrepareChecksItsFieldsAndKeepsAKeyPair) {
  reopen(find_openssh_client());
  const std::string id = add();
  const std::string bad_port = "Give a port between 1 and 65535.";
  EXPECT_EQ(prepare_connection(store(), id, Json{{"user", "pi"}, {"host", "h"}, {"other", 1}}).error(),
            api_error(400, "Provide only the supported fields."));
  EXPECT_EQ(prepare_connection(store(), id, Json{{"user", "pi"}, {"host", "h"}, {"port", "22"}}).error(),
            api_error(400, bad_port));
  // 22.0 equals 22 but is a floating-point JSON number; a port must be given as an integer. 70000
  // below is an integer, but above 65535.
  EXPECT_EQ(prepare_connection(store(), id, Json{{"user", "pi"}, {"host", "h"}, {"port", 22.0}}).error(),
            api_error(400, bad_port));
  EXPECT_EQ(prepare_connection(store(), id, Json{{"user", "pi"}, {"host", "h"}, {"port", 70000}}).error(),
            api_error(400, bad_port));
  // No host given and none kept with the computer.
  EXPECT_EQ(prepare_connection(store(), id, Json{{"user", "pi"}}).error(),
            api_error(400, "Give a host name or address without spaces."));
  // All the refusals above happen before a key pair is written.
  EXPECT_FALSE(fs::exists(store().computer_folder(id) / "key"));

  // With an address kept on the computer, the host may be left out of the request. The port then
  // falls back to 22, which the label omits; the 2222 further down is shown in its label.
  const std::string with_address = add(Json{{"method", "local-network"}, {"address", "pi.local"}});
  const Json prepared = prepare_connection(store(), with_address, Json{{"user", "pi"}}).value();
  EXPECT_EQ(prepared["state"], "prepared");
  EXPECT_EQ(prepared["host"], "pi.local");
  EXPECT_EQ(prepared["port"], 22);
  EXPECT_EQ(prepared["label"], "pi@pi.local");
  EXPECT_EQ(prepared["hostFingerprint"], nullptr);
  const std::string public_key = prepared["publicKey"];
  EXPECT_TRUE(public_key.starts_with("ssh-ed25519 "));
  EXPECT_TRUE(public_key.ends_with(" elvast-devices"));
  const fs::path folder = store().computer_folder(with_address);
  // OpenSSH refuses to use a private key that its group or others can read, so the file has to be
  // closed to them from the start.
  EXPECT_EQ((fs::status(folder / "key").permissions() & fs::perms::group_all), fs::perms::none);

  // Preparing again changes the port but keeps the key pair, so a public key already installed on
  // the other computer goes on working.
  const Json again = prepare_connection(store(), with_address, Json{{"user", "pi"}, {"port", 2222}}).value();
  EXPECT_EQ(again["publicKey"], public_key);
  EXPECT_EQ(again["label"], "pi@pi.local:2222");

  // A private key without its public half is never overwritten.
  fs::remove(folder / "key.pub");
  EXPECT_EQ(prepare_connection(store(), with_address, Json{{"user", "pi"}}).error(),
            api_error(409, "A key already exists for this computer. Revoke it before preparing another."));
  // Revoking is the way out of the half-present pair: it empties the folder, after which a fresh
  // pair can be prepared.
  EXPECT_EQ(revoke_connection(store(), with_address)->at("state"), "none");
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_TRUE(prepare_connection(store(), with_address, Json{{"user", "pi"}}));
}

// Walks connect through its preconditions one at a time, then through the probe answers, changing
// only what the scripted ssh prints.
TEST_F(RemoteConnectionsTest, ConnectNeedsAKeyAndAPinnedHostKeyAndRecordsProbeFailures) {
  // The probe reports sh, tar and timeout but not setsid, so it runs to its closing marker and
  // still fails the check for needed programs.
  reopen(scripted_ssh("Linux x86_64\\nhave sh\\nhave tar\\nhave timeout\\nelvast-probe-done\\n", 0));
  const std::string id = add(Json{{"method", "local-network"}, {"address", "127.0.0.1"}});
  EXPECT_EQ(connect_remote(store(), id).error(), api_error(409, "Prepare the connection first."));
  EXPECT_EQ(scan_connection(store(), id).error(), api_error(409, "Prepare the connection first."));
  ASSERT_TRUE(prepare_connection(store(), id, Json{{"user", "pi"}}));
  const fs::path folder = store().computer_folder(id);
  EXPECT_EQ(connect_remote(store(), id).error(), api_error(409, "Confirm the computer's host key before connecting."));
  // Pins a host key by writing the file directly, because the scripted client has no server to
  // scan.
  std::ofstream(folder / "known_hosts") << "127.0.0.1 ssh-ed25519 QUJD\n";
  // Moving only the public half away shows that connect wants both key files, even with the host
  // key pinned. It is put back for the probes below.
  fs::rename(folder / "key.pub", folder / "key.pub.aside");
  EXPECT_EQ(connect_remote(store(), id).error(),
            api_error(409, "No key is prepared for this computer. Prepare one first."));
  fs::rename(folder / "key.pub.aside", folder / "key.pub");

  const ApiError needs = api_error(503, "Direct remote work needs sh, tar, setsid and timeout on that computer.");
  EXPECT_EQ(connect_remote(store(), id).error(), needs);
  Json status = remote_connection_status(store(), id).value();
  EXPECT_EQ(status["state"], "failed");
  EXPECT_EQ(status["lastError"], needs.message);
  // The pinned key file counts; the fingerprint column was never set.
  EXPECT_EQ(status["hostFingerprint"], parse_host_key_line("h ssh-ed25519 QUJD")->fingerprint);

  // The script exits with 0 but never prints the closing marker, so the answer is taken as coming
  // from something other than a Unix shell.
  reopen(scripted_ssh("Windows\\n", 0));
  EXPECT_EQ(connect_remote(store(), id).error(),
            api_error(503, "The computer answered, but not as a Unix shell. Direct work needs a POSIX shell on it."));
  // A complete answer: the first line becomes the platform and each `have` line a program. The
  // marker ends the output without a line break and is still recognised; git is not required but
  // is listed.
  reopen(scripted_ssh("Linux x\\nhave sh\\nhave tar\\nhave setsid\\nhave timeout\\nhave git\\nelvast-probe-done", 0));
  status = connect_remote(store(), id).value();
  EXPECT_EQ(status["state"], "connected");
  EXPECT_EQ(status["platform"], "Linux x");
  EXPECT_EQ(status["programs"], (Json{"sh", "tar", "setsid", "timeout", "git"}));
  // A successful connect clears the error left by the failed ones.
  EXPECT_EQ(status["lastError"], nullptr);
  // 255 is the status ssh itself exits with when it could not connect or log in, as opposed to the
  // status of a remote command.
  reopen(scripted_ssh("denied", 255));
  // Reopening disconnected it; a refused key is recorded as the failure.
  EXPECT_EQ(remote_connection_status(store(), id)->at("state"), "disconnected");
  EXPECT_EQ(connect_remote(store(), id).error().status, 503);
}

// Runs the full sequence with real OpenSSH programs and a real server, including the refusals a
// person can meet on the way.
TEST_F(RemoteConnectionsTest, TheWholeWayToAConnectedComputerOverRealSsh) {
  std::string failure;
  auto sshd = devices::testing::TestSshd::start(failure);
  ASSERT_TRUE(sshd) << failure;
  reopen(find_openssh_client());
  const std::string id = add(Json{{"method", "local-network"}, {"address", "127.0.0.1"}});
  const std::string user = sshd->user();
  ASSERT_TRUE(prepare_connection(store(), id, Json{{"user", user}, {"port", sshd->port()}}));

  const Json scan = scan_connection(store(), id).value();
  // The expected fingerprint is computed from the server's own public key, not from the scan, so
  // the comparison below is independent of it.
  const std::string offered = parse_host_key_line(sshd->host_public_key())->fingerprint;
  ASSERT_FALSE(scan["keys"].empty());
  EXPECT_EQ(scan["keys"][0], (Json{{"fingerprint", offered}, {"kind", "ssh-ed25519"}}));
  EXPECT_EQ(scan["computerId"], id);

  // Changes one letter of the fingerprint to upper case. The loop starts at 7, the length of
  // "SHA256:", so the prefix stays intact; the rest is base64, where case matters, so the result
  // is well formed but names another key.
  std::string other_case = offered;
  for (std::size_t i = 7; i < other_case.size(); ++i) {
    if (std::islower(static_cast<unsigned char>(other_case[i]))) {
      other_case[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(other_case[i])));
      break;
    }
  }
  EXPECT_EQ(confirm_host_key(store(), id, Json{{"fingerprint", other_case}}).error(),
            api_error(400, "That fingerprint is not one the computer offered. Scan again and compare."));
  // A lower-case prefix is refused as a malformed fingerprint, with a different message from a
  // well-formed one that was not offered.
  EXPECT_EQ(confirm_host_key(store(), id, Json{{"fingerprint", "sha256:" + offered.substr(7)}}).error(),
            api_error(400, "Give the SHA256 fingerprint you compared."));
  // Spaces and a line break around a pasted fingerprint are ignored.
  Json status = confirm_host_key(store(), id, Json{{"fingerprint", "  " + offered + "\n"}}).value();
  EXPECT_EQ(status["state"], "host-confirmed");
  EXPECT_EQ(status["hostFingerprint"], offered);

  // The key is not installed yet: the computer refuses it.
  EXPECT_EQ(connect_remote(store(), id).error().status, 403);
  EXPECT_EQ(remote_connection_status(store(), id)->at("state"), "failed");
  // Installs the prepared public key on the server. The failed state does not block another
  // attempt, so connect then succeeds without preparing or confirming again.
  sshd->authorize(status["publicKey"]);
  status = connect_remote(store(), id).value();
  EXPECT_EQ(status["state"], "connected");
  EXPECT_EQ(status["lastError"], nullptr);
  EXPECT_TRUE(status["platform"].get<std::string>().starts_with("Linux")) << status["platform"];
  for (const char* needed : {"sh", "tar", "setsid", "timeout"}) {
    EXPECT_NE(std::find(status["programs"].begin(), status["programs"].end(), needed), status["programs"].end());
  }

  auto target = remote_run_target(store(), id);
  ASSERT_TRUE(target) << target.error().message;
  EXPECT_EQ(target->first->target_label(), fmt::format("{}@127.0.0.1:{}", user, sshd->port()));
  EXPECT_EQ(target->second["state"], "connected");
  // cat returns its input, so equal text shows that standard input and standard output both pass
  // through the connection.
  auto output = target->first->run_command("cat", "through ssh", 30s);
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_EQ(output->standard_output, "through ssh");

  const std::string connected_at = status["connectedAt"];
  status = disconnect_remote(store(), id).value();
  EXPECT_EQ(status["state"], "disconnected");
  // Disconnecting keeps the time of the last connection; only the state changes, and with it the
  // run target is refused.
  EXPECT_EQ(status["connectedAt"], connected_at);
  EXPECT_EQ(remote_run_target(store(), id).error(),
            api_error(409, "That computer is not connected. Connect it in Devices first."));

  // Connecting again needs no new key and no new confirmation, since both are still in the folder.
  ASSERT_TRUE(connect_remote(store(), id));
  // Preparing again while connected keeps the key pair and the pinned host key.
  status = prepare_connection(store(), id, Json{{"user", user}, {"port", sshd->port()}}).value();
  EXPECT_EQ(status["state"], "disconnected");
  EXPECT_EQ(status["hostFingerprint"], offered);

  status = revoke_connection(store(), id).value();
  EXPECT_EQ(status["state"], "none");
  // Revoking deletes every connection file, while the computer itself stays in the store.
  for (const char* name : {"key", "key.pub", "known_hosts", "config"}) {
    EXPECT_FALSE(fs::exists(store().computer_folder(id) / name)) << name;
  }
  EXPECT_TRUE(read_computer(store(), id));
}

}  // namespace
}  // namespace elvast::devices
