#pragma once
// A kept computer's OpenSSH folder (<devices>/remote/<computerId>) and its
// four files: `key` and `key.pub` (made by ssh-keygen), `known_hosts` (the
// one pinned host key) and `config` (a comment only, named by every ssh run
// so that OpenSSH reads no other configuration).
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "devices/remote/host_key.h"
#include "devices/remote/remote_endpoint.h"
#include "threads/clock.h"

namespace elvast::devices {

inline constexpr std::string_view kOpenSshConfigText =
    "# Elvast gives OpenSSH no configuration of its own; every option is on the command line.\n";
inline constexpr std::chrono::seconds kKeyscanTimeLimit{30};

// Writes `config` whole; a failure is a file_failure.
std::expected<void, ApiError> write_openssh_config(const std::filesystem::path& computer_folder);

// The keys ssh-keyscan printed, in order, duplicates kept. Comment lines are
// skipped; the exit code is not consulted. No key is a 503.
std::expected<std::vector<HostKey>, ApiError> scan_host_keys(const std::filesystem::path& keyscan,
                                                             const RemoteEndpoint& endpoint,
                                                             const std::filesystem::path& computer_folder,
                                                             Clock& clock = system_clock());

// Pins the first offered key whose fingerprint is the given text byte for
// byte: writes it as the whole `known_hosts` ("host" for port 22, else
// "[host]:port", the type and the blob). None matching is a 400.
std::expected<HostKey, ApiError> write_known_host(const std::filesystem::path& computer_folder,
                                                  const RemoteEndpoint& endpoint, const std::vector<HostKey>& offered,
                                                  std::string_view fingerprint);

// The first key line of `known_hosts`; none when the file is missing,
// unreadable or holds no key.
std::optional<HostKey> read_known_host_key(const std::filesystem::path& computer_folder);

// The trimmed text of `key.pub` when it begins with "ssh-"; otherwise none.
std::optional<std::string> read_public_key(const std::filesystem::path& computer_folder);

// Deletes key, key.pub, known_hosts and config in that order, skipping those
// that are not there; the first failed deletion stops with a file_failure.
// The folder itself stays.
std::expected<void, ApiError> remove_remote_files(const std::filesystem::path& computer_folder);

}  // namespace elvast::devices
