#pragma once
// Saves of the one game: one folder per Games account under `saves/accounts`.
// The single shared save the player kept before saves were per account is
// handed over, once, to the first account that plays ("adoption"), in an
// order that survives a crash at any point. The run folder holds the room
// lock, the player's status and its log.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "platform/lock_file.h"

namespace elvast {

struct SaveFolders {
  std::filesystem::path saves;  // <data>/saves
  std::filesystem::path run;    // <data>/run
  std::string game;             // "room"
};

// Joins the folders; touches nothing on disk.
SaveFolders new_save_folders(const std::filesystem::path& data_folder, std::string game);

// 1 to 64 ASCII letters, digits, '-' and '_', not starting with '-' or '_'.
bool is_accepted_account_id(std::string_view id);

// `<saves>/accounts/<id>/<game>`, adopting the shared save first when that is
// due. Fails only for a refused id: "Elvast sent an account id this app does
// not accept."; every other problem leaves the player without the shared save.
std::expected<std::filesystem::path, std::string> account_save_folder(const SaveFolders& folders, std::string_view account);

// The account's `save.json` as JSON (it may adopt the shared save first);
// none when the id is refused or the file is missing, unreadable or not JSON.
std::optional<Json> read_account_save(const SaveFolders& folders, std::string_view account);

// Takes the room lock without waiting: "The room is already open." while any
// handle (this process or another) holds it, "Could not open the room
// (<error>)." for other lock failures, or the system's text when the run
// folder or the lock file cannot be made.
std::expected<LockFile, std::string> lock_room(const SaveFolders& folders);

}  // namespace elvast
