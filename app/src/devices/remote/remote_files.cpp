/*
 * Fills, reads and clears one computer's OpenSSH folder. A scan turns the lines ssh-keyscan prints
 * into a list of offered keys; the caller hands that list back with a fingerprint, and the
 * matching key becomes the single line of known_hosts. Nothing is kept in memory between calls, so
 * the folder is the only state. The readers answer with none where the writers answer with an
 * error.
 */
#include "devices/remote/remote_files.h"

#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/json_file.h"
#include "core/store_failures.h"
#include "core/text.h"
#include "core/text_lines.h"
#include "devices/remote/openssh_command.h"
#include "devices/remote/ssh_process.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;

// Drops the reason for a failed read, so the readers below cannot tell a missing file from an
// unreadable one.
std::optional<std::string> read_text(const fs::path& file) {
  auto bytes = read_file_bytes(file);
  if (!bytes) return std::nullopt;
  return to_valid_utf8(*bytes);
}

}  // namespace

std::expected<void, ApiError> write_openssh_config(const fs::path& computer_folder) {
  auto written = write_file_atomically(computer_folder / "config", kOpenSshConfigText, 0600);
  if (!written) return std::unexpected(file_failure(written.error().message));
  return {};
}

std::expected<std::vector<HostKey>, ApiError> scan_host_keys(const fs::path& keyscan, const RemoteEndpoint& endpoint,
                                                             const fs::path& computer_folder, Clock& clock) {
  PreparedCommand command = openssh_command(keyscan, computer_folder);
  // The 8 is ssh-keyscan's own timeout in seconds, well inside the 30 seconds that
  // kKeyscanTimeLimit gives the whole process.
  command.arguments = {"-T", "8", "-p", std::to_string(endpoint.port), "--", endpoint.host};
  auto output = run_ssh_process(std::move(command), {}, kKeyscanTimeLimit, clock);
  if (!output) return std::unexpected(std::move(output).error());
  std::vector<HostKey> keys;
  const std::string text = to_valid_utf8(output->standard_output);
  for (std::string_view line : lines_of(text)) {
    if (line.starts_with('#')) continue;
    if (auto key = parse_host_key_line(line)) keys.push_back(std::move(*key));
  }
  if (keys.empty()) {
    return std::unexpected(api_error(503,
                                     "The computer did not offer a host key at that address. Check that it is on, "
                                     "reachable from here and running an SSH server."));
  }
  return keys;
}

std::expected<HostKey, ApiError> write_known_host(const fs::path& computer_folder, const RemoteEndpoint& endpoint,
                                                  const std::vector<HostKey>& offered, std::string_view fingerprint) {
  const HostKey* chosen = nullptr;
  for (const auto& key : offered) {
    if (key.fingerprint == fingerprint) {
      chosen = &key;
      break;
    }
  }
  // Two cases meet here: no fingerprint matched, or the matching line could not be split into type
  // and blob. Past this check chosen is never null, which the final return relies on.
  auto tokens = chosen ? key_tokens(chosen->line) : std::nullopt;
  if (!tokens) {
    return std::unexpected(api_error(400, "That fingerprint is not one the computer offered. Scan again and compare."));
  }
  std::error_code error;
  fs::create_directories(computer_folder, error);
  if (error) return std::unexpected(file_failure(error.message()));
  const std::string pattern =
      endpoint.port == 22 ? endpoint.host : fmt::format("[{}]:{}", endpoint.host, endpoint.port);
  auto written = write_file_atomically(computer_folder / "known_hosts",
                                       fmt::format("{} {} {}\n", pattern, tokens->kind, tokens->blob), 0600);
  if (!written) return std::unexpected(file_failure(written.error().message));
  return *chosen;
}

std::optional<HostKey> read_known_host_key(const fs::path& computer_folder) {
  auto text = read_text(computer_folder / "known_hosts");
  if (!text) return std::nullopt;
  for (std::string_view line : lines_of(*text)) {
    if (auto key = parse_host_key_line(line)) return key;
  }
  return std::nullopt;
}

std::optional<std::string> read_public_key(const fs::path& computer_folder) {
  auto text = read_text(computer_folder / "key.pub");
  if (!text) return std::nullopt;
  std::string trimmed = trim_unicode(*text);
  // A key type with another prefix, such as ecdsa-sha2-nistp256, gives none here.
  if (!trimmed.starts_with("ssh-")) return std::nullopt;
  return trimmed;
}

std::expected<void, ApiError> remove_remote_files(const fs::path& computer_folder) {
  for (std::string_view name : {"key", "key.pub", "known_hosts", "config"}) {
    std::error_code error;
    // Removing a missing file sets no error, so calling this again after a partial failure carries
    // on with what is left.
    fs::remove(computer_folder / name, error);
    if (error) return std::unexpected(file_failure(error.message()));
  }
  return {};
}

}  // namespace elvast::devices
