/*
 * Runs one command through the ssh program and sorts its failures. The arguments are built from a
 * fixed option list, the endpoint and paths in the computer's folder; the process then runs under
 * the caller's time limit. Exit code 255 sends standard error through a table of phrases that
 * picks the status and message. The config, known_hosts and key files must be in the folder
 * beforehand, since nothing here creates them.
 */
#include "devices/remote/ssh_command.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/text.h"
#include "devices/remote/openssh_command.h"

namespace elvast::devices {
namespace {

// Batch mode keeps ssh from waiting for a prompt nobody can answer. Strict checking without a
// global file leaves the computer's own known_hosts as the only source of host keys, and
// UpdateHostKeys=no stops ssh from adding to it. A silent server is dropped after about 30
// seconds, two unanswered probes 15 seconds apart. The array size must follow the list, because a
// missing entry would become an empty -o value.
constexpr std::array<std::string_view, 18> kSshOptions{
    "BatchMode=yes",         "StrictHostKeyChecking=yes",    "IdentitiesOnly=yes",   "IdentityAgent=none",
    "PasswordAuthentication=no", "KbdInteractiveAuthentication=no", "PubkeyAuthentication=yes", "ConnectTimeout=10",
    "ServerAliveInterval=15", "ServerAliveCountMax=2",       "LogLevel=ERROR",       "ForwardAgent=no",
    "ForwardX11=no",         "PermitLocalCommand=no",        "ClearAllForwardings=yes", "UpdateHostKeys=no",
    "HashKnownHosts=no",     "GlobalKnownHostsFile=none"};

struct FailureRule {
  // Must be lower case, since the text is lowered before the search.
  std::vector<std::string_view> phrases;
  std::uint16_t status;
  std::string_view message;
};

// The order matters, as the first rule with a matching phrase wins: a text holding both
// "permission denied" and "connection closed" is a 403, not a 503.
const std::array<FailureRule, 4>& failure_rules() {
  static const std::array<FailureRule, 4> rules{{
      {{"permission denied"},
       403,
       "The computer refused this key. Install the public key shown here in that account's ~/.ssh/authorized_keys, "
       "then connect again."},
      {{"host key verification failed", "remote host identification has changed", "no matching host key"},
       409,
       "The computer's host key does not match the one you confirmed. If the computer was reinstalled, confirm its "
       "host key again; otherwise do not connect."},
      {{"could not resolve", "connection refused", "timed out", "no route", "network is unreachable",
        "connection closed", "connection reset"},
       503,
       "The computer could not be reached at that address. Check that it is on, reachable from here and running an "
       "SSH server."},
      {{"unprotected private key", "bad permissions"},
       503,
       "This computer's copy of the key is not protected enough for OpenSSH; prepare a new key."},
  }};
  return rules;
}

// Changes only A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters stay
// intact.
std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lowered;
}

}  // namespace

std::vector<std::string> ssh_arguments(const RemoteEndpoint& endpoint, const std::filesystem::path& computer_folder,
                                       std::string_view remote_command) {
  std::vector<std::string> arguments{"-F", (computer_folder / "config").string()};
  for (std::string_view option : kSshOptions) {
    arguments.emplace_back("-o");
    arguments.emplace_back(option);
  }
  arguments.emplace_back("-o");
  arguments.push_back("UserKnownHostsFile=" + (computer_folder / "known_hosts").string());
  arguments.emplace_back("-i");
  arguments.push_back((computer_folder / "key").string());
  arguments.emplace_back("-p");
  arguments.push_back(std::to_string(endpoint.port));
  arguments.emplace_back("--");
  arguments.push_back(fmt::format("{}@{}", endpoint.user, endpoint.host));
  // The command goes as one argument, and the remote shell interprets its quotes, pipes and $HOME.
  // Anything added after this would become part of that command.
  arguments.emplace_back(remote_command);
  return arguments;
}

ApiError classify_ssh_failure(std::string_view standard_error) {
  const std::string trimmed = trim_unicode(standard_error);
  const std::string lowered = ascii_lower(trimmed);
  for (const auto& rule : failure_rules()) {
    for (std::string_view phrase : rule.phrases) {
      if (lowered.find(phrase) != std::string::npos) return api_error(rule.status, rule.message);
    }
  }
  if (trimmed.empty()) return api_error(503, "The connection failed without a reason.");
  // Without a line break find gives npos and the whole text is taken. The message shows at most
  // 200 characters of this line, though the phrases above were searched in the full text.
  std::string_view first_line = std::string_view(trimmed).substr(0, trimmed.find('\n'));
  if (first_line.ends_with('\r')) first_line.remove_suffix(1);
  return api_error(503, "The connection failed: " + first_chars(first_line, 200));
}

std::expected<SshOutput, ApiError> run_ssh_command(const OpenSshPrograms& client, const RemoteEndpoint& endpoint,
                                                   const std::filesystem::path& computer_folder,
                                                   std::string_view remote_command, std::string_view input,
                                                   std::chrono::milliseconds time_limit, Clock& clock) {
  PreparedCommand command = openssh_command(client.ssh, computer_folder);
  command.arguments = ssh_arguments(endpoint, computer_folder, remote_command);
  auto output = run_ssh_process(std::move(command), input, time_limit, clock);
  if (!output) return std::unexpected(std::move(output).error());
  // ssh otherwise passes on the remote command's own status, so a nonzero code such as 97 reaches
  // the caller as ordinary output to be judged there.
  if (output->exit_code == 255) return std::unexpected(classify_ssh_failure(output->standard_error));
  return output;
}

}  // namespace elvast::devices
