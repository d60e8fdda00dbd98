/*
 * Tests the OpenSSH layer from the parts up to a real connection. The first tests look at prepared
 * commands, the program search, the process runner, the ssh arguments, the failure texts and the
 * files of a computer's folder. The last one joins them against a server on the loopback address:
 * make a key pair, scan, pin the host key, authorize, then run commands. Its order matters, since
 * each step changes what the next one may expect. The tests need /bin/sh and an OpenSSH client on
 * the machine that runs them.
 */
#include <cstdlib>
#include <fstream>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/temp_folder.h"
#include "core/test_support.h"
#include "devices/remote/openssh_client.h"
#include "devices/remote/openssh_command.h"
#include "devices/remote/remote_files.h"
#include "devices/remote/ssh_command.h"
#include "devices/remote/ssh_process.h"
#include "devices/remote/test_sshd.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using elvast::testing::read_test_file;

// Stands in for ssh where only the process runner is tested, so a script can choose the output,
// exit code and running time.
PreparedCommand shell(std::string script) {
  PreparedCommand command;
  command.program = "/bin/sh";
  command.arguments = {"-c", std::move(script)};
  return command;
}

TEST(OpenSshCommand, ClearsTheEnvironmentAndMakesTheComputerFolderHome) {
  ::setenv("SSH_AUTH_SOCK", "/tmp/agent", 1);
  // The variable is set only while the command is built, so the check below shows that it was not
  // copied, and later tests do not see it.
  const auto command = openssh_command("/usr/bin/ssh", "/data/devices/remote/cmp_1");
  ::unsetenv("SSH_AUTH_SOCK");
  EXPECT_TRUE(command.arguments.empty());
  EXPECT_EQ(command.standard_input, StreamMode::null);
  EXPECT_EQ(command.standard_output, StreamMode::pipe);
  std::map<std::string, std::string> environment(command.environment.begin(), command.environment.end());
  EXPECT_EQ(environment["HOME"], "/data/devices/remote/cmp_1");
  EXPECT_EQ(environment["PATH"], "/usr/bin:/bin");
  EXPECT_FALSE(environment.contains("SSH_AUTH_SOCK"));
}

TEST(FindOpenSshClient, NeedsAllThreeProgramsInTheFolders) {
  TempFolder folder;
  // ssh-keyscan is left out on purpose: two programs of three must count as no client.
  for (std::string_view name : {"ssh", "ssh-keygen"}) {
    std::ofstream(folder / name) << "#!/bin/sh\n";
    fs::permissions(folder / name, fs::perms::owner_all);
  }
  const auto missing = find_openssh_client({folder.path()});
  EXPECT_FALSE(missing.present());
  EXPECT_EQ(missing.missing_reason, kOpenSshMissingReason);
  // The missing third program comes from /usr/bin, which shows that the three need not share a
  // folder.
  EXPECT_TRUE(find_openssh_client({folder.path(), "/usr/bin"}).present());
}

TEST(RunSshProcess, GivesOutputsAndExitCodeAndFeedsInput) {
  // Byte 0xFF is not valid UTF-8 and comes back from standard error as U+FFFD. An exit code other
  // than 0 is a result to read, not an error of the runner.
  auto output = run_ssh_process(shell("cat; printf 'bad\\377' >&2; exit 3"), "input bytes", 10s);
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_EQ(output->standard_output, "input bytes");
  EXPECT_EQ(output->standard_error, "bad\uFFFD");
  EXPECT_EQ(output->exit_code, 3);
}

TEST(RunSshProcess, KillsOnTheDeadlineAndOnOversizedOutput) {
  EXPECT_EQ(run_ssh_process(shell("sleep 30"), {}, 200ms).error(),
            api_error(504, "The remote computer did not answer in time."));
  // The 70,000 bytes go to standard error, so this stream has a limit of its own to keep as well.
  EXPECT_EQ(run_ssh_process(shell("head -c 70000 /dev/zero >&2"), {}, 10s).error(),
            api_error(413, "The remote response exceeds the transfer limit."));
  PreparedCommand missing;
  missing.program = "/nonexistent/ssh";
  const auto failed = run_ssh_process(std::move(missing), {}, 1s);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().status, 503);
  EXPECT_TRUE(failed.error().message.starts_with("OpenSSH could not be started (")) << failed.error().message;
}

TEST(SshCommand, PutsEveryOptionOnTheCommandLine) {
  const auto arguments = ssh_arguments({"pi", "::1", 2222}, "/f", "uname -sm");
  // 2 for "-F" and its file, 38 for the options up to index 39, and 7 for the key, port,
  // destination and command. A new option shifts the indexes below.
  ASSERT_EQ(arguments.size(), 47u);
  EXPECT_EQ(arguments[0], "-F");
  EXPECT_EQ(arguments[1], "/f/config");
  EXPECT_EQ(arguments[3], "BatchMode=yes");
  EXPECT_EQ(arguments[37], "GlobalKnownHostsFile=none");
  EXPECT_EQ(arguments[39], "UserKnownHostsFile=/f/known_hosts");
  // "--" ends the options, so neither the destination nor the command after it can be read as one.
  // The remote command stays a single argument.
  EXPECT_EQ((std::vector<std::string>(arguments.end() - 7, arguments.end())),
            (std::vector<std::string>{"-i", "/f/key", "-p", "2222", "--", "pi@::1", "uname -sm"}));
}

TEST(SshCommand, ClassifiesSshFailuresByTheirFirstMatchingPhrase) {
  struct Case {
    std::string error;
    std::uint16_t status;
    std::string_view starts;
  };
  // The first and fourth texts hold two phrases each and fix which one wins: the denial over the
  // reset, and the reset over the bad permissions. The capitals in the first show that letter case
  // does not count.
  const Case cases[] = {
      {"root@h: PERMISSION DENIED (publickey). Connection reset", 403, "The computer refused this key."},
      {"Host key verification failed.", 409, "The computer's host key does not match"},
      {"ssh: Could not resolve hostname x", 503, "The computer could not be reached"},
      {"Connection reset by peer; bad permissions", 503, "The computer could not be reached"},
      {"WARNING: UNPROTECTED PRIVATE KEY FILE!", 503, "This computer's copy of the key"},
      {"  \n", 503, "The connection failed without a reason."},
  };
  for (const auto& c : cases) {
    const auto error = classify_ssh_failure(c.error);
    EXPECT_EQ(error.status, c.status) << c.error;
    EXPECT_TRUE(error.message.starts_with(c.starts)) << error.message;
  }
  // Only the first line is kept, without its leading space, and cut to 200 characters: 29 for the
  // prefix with its colon and space, then 171 of the 300 "x".
  const auto other = classify_ssh_failure(" kex_exchange_identification: " + std::string(300, 'x') + "\nsecond");
  EXPECT_EQ(other.message, "The connection failed: kex_exchange_identification: " + std::string(171, 'x'));
}

TEST(RemoteFiles, PinOneHostKeyAndReadTheKeysBack) {
  TempFolder folder;
  const auto computer = folder / "remote/cmp_1";
  // "QUJDRA==" decodes to the four bytes "ABCD". That is no real key, but the reader checks only
  // the tokens and the alphabet.
  const auto key = parse_host_key_line("[h]:22 ssh-ed25519 QUJDRA== comment");
  ASSERT_TRUE(key);
  // The right first 20 characters with a wrong end must be refused, so a partial match is not
  // enough.
  EXPECT_EQ(write_known_host(computer, {"u", "h", 22}, {*key}, key->fingerprint.substr(0, 20) + "x").error(),
            api_error(400, "That fingerprint is not one the computer offered. Scan again and compare."));
  EXPECT_EQ(write_known_host(computer, {"u", "h", 22}, {*key}, key->fingerprint).value(), *key);
  // The line is built anew from the endpoint, type and blob: the scanned "[h]:22" and the comment
  // are gone. Port 22 is written as the bare host, another port as "[h]:2222", the forms ssh looks
  // up.
  EXPECT_EQ(read_test_file(computer / "known_hosts"), "h ssh-ed25519 QUJDRA==\n");
  ASSERT_TRUE(write_known_host(computer, {"u", "h", 2222}, {*key}, key->fingerprint));
  EXPECT_EQ(read_test_file(computer / "known_hosts"), "[h]:2222 ssh-ed25519 QUJDRA==\n");
  EXPECT_EQ(read_known_host_key(computer)->fingerprint, key->fingerprint);

  // No file and a key of another type both give none; only the ed25519 line is read, and it comes
  // back trimmed.
  EXPECT_EQ(read_public_key(computer), std::nullopt);
  std::ofstream(computer / "key.pub") << "ecdsa-sha2-nistp256 AAAA x\n";
  EXPECT_EQ(read_public_key(computer), std::nullopt);
  std::ofstream(computer / "key.pub") << "  ssh-ed25519 AAAA elvast-devices\r\n";
  EXPECT_EQ(read_public_key(computer), "ssh-ed25519 AAAA elvast-devices");

  ASSERT_TRUE(write_openssh_config(computer));
  // Only the length is compared, so an edit of the configuration text that changes its size must
  // change this number.
  EXPECT_EQ(read_test_file(computer / "config").size(), 89u);
  ASSERT_TRUE(remove_remote_files(computer));
  EXPECT_TRUE(fs::is_empty(computer));
  EXPECT_TRUE(remove_remote_files(computer));  // nothing left to remove is no failure
}

// A computer folder with a fresh key pair, the way preparing a connection makes it.
void make_key_pair(const fs::path& computer) {
  // The folder must exist before the configuration and keys are written. A failed ASSERT leaves
  // only this helper, so the calling test goes on and fails at a later step.
  fs::create_directories(computer);
  ASSERT_TRUE(write_openssh_config(computer));
  PreparedCommand keygen = openssh_command("/usr/bin/ssh-keygen", computer);
  // ssh-keygen writes the private key to "key" and the public half to "key.pub", where
  // read_public_key looks for it.
  keygen.arguments = {"-q", "-t", "ed25519", "-N", "", "-C", "elvast-devices", "-f", (computer / "key").string()};
  auto made = run_ssh_process(std::move(keygen), {}, 30s);
  ASSERT_TRUE(made && made->exit_code == 0);
}

TEST(OpenSshOnLoopback, ScansPinsAndRunsCommandsAndTellsFailuresApart) {
  std::string failure;
  auto sshd = testing::TestSshd::start(failure);
  ASSERT_TRUE(sshd) << failure;
  const auto client = find_openssh_client();
  ASSERT_TRUE(client.present());
  TempFolder folder;
  const auto computer = folder / "cmp_1";
  make_key_pair(computer);
  const RemoteEndpoint endpoint{sshd->user(), "127.0.0.1", sshd->port()};

  auto keys = scan_host_keys(client.programs->keyscan, endpoint, computer);
  ASSERT_TRUE(keys) << keys.error().message;
  const auto offered = parse_host_key_line(sshd->host_public_key());
  ASSERT_TRUE(offered);
  // The fingerprint comes from the server's own public key and not from the scan, so pinning
  // succeeds only if the scan offered that very key.
  ASSERT_TRUE(write_known_host(computer, endpoint, *keys, offered->fingerprint));

  // Not authorized yet: the server refuses the key.
  EXPECT_EQ(run_ssh_command(*client.programs, endpoint, computer, "true", {}, 30s).error().status, 403);
  // The host key is already pinned, so the refusal above was about the account's key alone;
  // authorizing it is the one change before the next run.
  sshd->authorize(*read_public_key(computer));
  // "hello " travels through standard input and cat, and "done" follows it. Exit code 7 belongs to
  // the remote command and comes back as a result, unlike a failure of ssh itself.
  auto output = run_ssh_command(*client.programs, endpoint, computer, "cat; echo done; exit 7", "hello ", 30s);
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_EQ(output->standard_output, "hello done\n");
  EXPECT_EQ(output->exit_code, 7);

  // Another pinned key: ssh refuses the server.
  std::ofstream(computer / "known_hosts")
      << fmt::format("[127.0.0.1]:{} ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIN+WvlEw9e5Dt4iLfwaW7XB22rj5+bII1K+4EulY8URl\n",
                     sshd->port());
  // The account's key is still authorized, so only the replaced host key can cause this 409.
  EXPECT_EQ(run_ssh_command(*client.programs, endpoint, computer, "true", {}, 30s).error().status, 409);

  // Nothing listens on this port, so the wrong pinned key left above plays no part: the connection
  // fails before any key is compared.
  const RemoteEndpoint closed{sshd->user(), "127.0.0.1", testing::TestSshd::closed_port()};
  EXPECT_EQ(run_ssh_command(*client.programs, closed, computer, "true", {}, 30s).error().message,
            "The computer could not be reached at that address. Check that it is on, reachable from here and running "
            "an SSH server.");
  EXPECT_EQ(scan_host_keys(client.programs->keyscan, closed, computer).error().status, 503);
}

}  // namespace
}  // namespace elvast::devices
