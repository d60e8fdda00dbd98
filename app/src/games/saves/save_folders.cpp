/*
 * Works out where an account's save lives, hands the old shared save to one account, and locks the
 * room. Adoption runs under a file lock and records the new owner before it copies anything. After
 * a crash in between, the record still names that account, and its next call finishes the copy.
 */
#include "games/saves/save_folders.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/json_file.h"
#include "core/json_member.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

bool entry_exists(const fs::path& path) {
  std::error_code error;
  // The link itself is examined, so a dangling symlink counts as present and is not taken for a
  // free name. A path that cannot be examined counts as absent.
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

std::string adopted_record(std::string_view account, std::string_view game) {
  OrderedJson record;
  record["account"] = account;
  record["game"] = game;
  return record.dump(2);
}

// True when the record names this account, or when it was missing and now
// does; every other record keeps the shared save from this account.
bool adoption_is_ours(const fs::path& record, std::string_view account, std::string_view game) {
  // If the record cannot be written the answer is false, so nothing is copied without an owner on
  // disk.
  if (!entry_exists(record)) return write_file_atomically(record, adopted_record(account, game)).has_value();
  const auto value = read_json_file(record);
  if (!value) return false;
  const std::string* owner = json_text_member(*value, "account");
  return owner && *owner == account;
}

// Copies the shared save through `adopting.json`, so `save.json` appears
// only whole; a leftover `adopting.json` of an earlier attempt is replaced.
void copy_shared_save(const fs::path& shared_save, const fs::path& account_folder) {
  std::error_code error;
  fs::create_directories(account_folder, error);
  if (error) return;
  const fs::path adopting = account_folder / "adopting.json";
  fs::copy_file(shared_save, adopting, fs::copy_options::overwrite_existing, error);
  if (error) return;
  fs::rename(adopting, account_folder / "save.json", error);
}

void adopt_shared_save(const SaveFolders& folders, std::string_view account, const fs::path& account_folder) {
  // Held until the function returns. Without it, two accounts could both find no record and both
  // take the save.
  auto lock = wait_lock_file(folders.saves / "adoption.lock");
  if (!lock) return;
  if (!adoption_is_ours(folders.saves / "adopted.json", account, folders.game)) return;
  // Checked after the record, so an account with a save of its own keeps it and still uses up the
  // adoption.
  if (entry_exists(account_folder / "save.json")) return;
  copy_shared_save(folders.saves / folders.game / "save.json", account_folder);
}

}  // namespace

SaveFolders new_save_folders(const fs::path& data_folder, std::string game) {
  return SaveFolders{data_folder / "saves", data_folder / "run", std::move(game)};
}

bool is_accepted_account_id(std::string_view id) {
  // The id becomes a folder name. As '.' and '/' are not accepted, an id like "../x" cannot lead
  // out of the accounts folder.
  if (id.empty() || id.size() > 64 || id.front() == '-' || id.front() == '_') return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    // Explicit ranges do not depend on the locale and refuse the bytes of non-ASCII letters.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::expected<fs::path, std::string> account_save_folder(const SaveFolders& folders, std::string_view account) {
  if (!is_accepted_account_id(account)) return std::unexpected("Elvast sent an account id this app does not accept.");
  const fs::path folder = folders.saves / "accounts" / std::string(account) / folders.game;
  // The common case costs one look at the disk.
  if (entry_exists(folders.saves / folders.game / "save.json")) adopt_shared_save(folders, account, folder);
  return folder;
}

std::optional<Json> read_account_save(const SaveFolders& folders, std::string_view account) {
  auto folder = account_save_folder(folders, account);
  if (!folder) return std::nullopt;
  return read_json_file(*folder / "save.json");
}

std::expected<LockFile, std::string> lock_room(const SaveFolders& folders) {
  std::error_code error;
  fs::create_directories(folders.run, error);
  if (error) return std::unexpected(error.message());
  auto lock = try_lock_file(folders.run / "room.lock");
  // Ownership of the lock passes to the caller, who keeps the room locked by holding on to it.
  if (lock) return std::move(*lock);
  if (lock.error().busy) return std::unexpected("The room is already open.");
  return std::unexpected(fmt::format("Could not open the room ({}).", lock.error().message));
}

}  // namespace elvast
