#pragma once
// The games library: the one `Games` record the program holds, built once at
// start-up. It ties together the pack store of the room game, the sign-in and
// the content source, the save folders and the settings the player is
// started with. Any thread may call any operation; the few fields that change
// are behind their own locks.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "core/json.h"
#include "core/timestamp.h"
#include "games/auth/content_source.h"
#include "games/auth/sign_in.h"
#include "games/player/player_process.h"
#include "games/saves/save_folders.h"
#include "games/store/pack_store.h"
#include "threads/clock.h"

namespace elvast {

// The waits of the library, shorter in tests.
struct GamesTiming {
  std::chrono::milliseconds trial_limit{45000};
  std::chrono::milliseconds play_limit{180000};
  std::chrono::milliseconds sign_in_limit{120000};
  Clock* clock = &system_clock();
};

// Everything start-up hands the library.
struct GamesInputs {
  std::string trusted_key_text;
  std::string service_address;  // the sign-in service (test mode: the fixture's origin)
  std::optional<std::string> content_address;
  std::optional<std::string> certificate_pem;  // test mode only
  std::filesystem::path data_folder;
  std::filesystem::path shipped_pack_folder;
  std::filesystem::path player_path;
  std::optional<CredentialEntry> credential_entry;
  std::optional<std::uint32_t> max_fps;  // test mode only
  GamesTiming timing{};
  WallSeconds now = system_now_seconds;
};

struct Games {
  explicit Games(PackStore pack_store) : store(std::move(pack_store)) {}

  PackStore store;
  std::filesystem::path shipped_pack_folder;
  std::filesystem::path data_folder;
  SaveFolders save_folders;
  std::optional<std::string> seed;
  std::optional<std::uint32_t> max_fps;
  std::shared_ptr<SignIn> sign_in;
  std::shared_ptr<const PackSource> content;
  bool fixture = false;
  GamesTiming timing;

  // Read by every start of the player; written only by `set_player_path`.
  mutable std::shared_mutex player_lock;
  PlayerSettings player;
  // The sign-in code that waits to be approved; never saved.
  mutable std::mutex pending_lock;
  std::optional<SignInCode> pending_sign_in;

  std::filesystem::path trial_folder() const { return data_folder / "check"; }
};

// Opens the library: keys, pack store, sign-in, content source, save folders,
// then installs the pack shipped with the program (leaving the `seed` note;
// that step never fails the opening).
std::expected<std::shared_ptr<Games>, std::string> open_games_library(GamesInputs inputs);

// The games status for an account (which may adopt the shared save). Never fails.
Json games_status_json(const Games& games, const std::optional<std::string>& account);

void set_player_path(Games& games, const std::filesystem::path& path);
PlayerSettings player_settings(const Games& games);

// The installed version, none for nothing newer, or the refusal's sentence.
std::expected<std::optional<std::uint64_t>, std::string> install_shipped_pack(const Games& games,
                                                                              const std::filesystem::path& folder);

// {approveUrl, code, pollSeconds} of a new code, which becomes the pending one.
std::expected<Json, std::string> start_sign_in(Games& games, std::string_view client_name);
// Polls the pending code once; it stays pending only while the answer is.
std::expected<SignInState, std::string> finish_sign_in(Games& games);

// Under the room lock, returns to the previous pack version.
std::expected<PackState, std::string> use_previous_pack(const Games& games);

}  // namespace elvast
