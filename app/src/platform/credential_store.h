#pragma once
// The current user's store of secrets by target name (the sign-in of Games
// among them), kept as one sealed file of the data folder. Both processes of
// the program use it: every change is lock, read, change, atomic replace; a
// read takes no lock because the file is only ever replaced whole.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/sealer.h"
#include "platform/user_folders.h"

namespace elvast {

class CredentialStore {
 public:
  // `file` is the sealed file; its lock file lies beside it.
  CredentialStore(std::filesystem::path file, Sealer sealer);

  // The secret stored under `target`, or nothing when there is none.
  Result<std::optional<std::string>, std::string> read(std::string_view target) const;
  // Stores `secret` (UTF-8 text) under `target`, replacing an earlier one. A
  // store that cannot be opened (another key, damaged) is kept aside as
  // "<file>.damaged-<milliseconds>" and a new one is started, since its
  // secrets are lost to this user either way.
  Result<void, std::string> write(std::string_view target, std::string_view secret) const;
  // Removes the entry; removing one that does not exist succeeds.
  Result<void, std::string> remove(std::string_view target) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  Result<void, std::string> change(std::string_view target, std::optional<std::string_view> secret) const;

  std::filesystem::path file_;
  Sealer sealer_;
};

// The user's store: "credentials.sealed" in the local data folder, under the
// user's sealing key.
Result<CredentialStore, std::string> open_user_credential_store(
    std::string_view application_id, const EnvironmentLookup& environment = process_environment_variable);

// One entry of the user's store, named by a service (the application
// identifier) and a user name ("client-session", "fixture-client-session").
class CredentialEntry {
 public:
  CredentialEntry(CredentialStore store, std::string target) : store_(std::move(store)), target_(std::move(target)) {}

  // The stored text; nothing when it is missing or the store cannot be read.
  std::optional<std::string> get_text() const;
  Result<void, std::string> set_text(std::string_view text) const;
  // Removes the entry; removing one that does not exist succeeds.
  Result<void, std::string> delete_entry() const;

 private:
  CredentialStore store_;
  std::string target_;
};

Result<CredentialEntry, std::string> open_credential_entry(
    std::string_view service, std::string_view user,
    const EnvironmentLookup& environment = process_environment_variable);

}  // namespace elvast
