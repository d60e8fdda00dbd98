/*
 * Builds the one Games record and offers the operations on it that need more than one of its
 * parts. Opening checks the inputs step by step and fills the record only when all of them have
 * passed, then tries the shipped pack. After that the status reads store, sign-in and saves
 * together, the player settings go through a shared lock, and a sign-in is split into a start that
 * stores a code and a finish that polls it.
 */
#include "games/lib/games_library.h"

#include <fmt/format.h>

#include "games/lib/built_in_games.h"
#include "games/pack/trusted_key.h"
#include "games/store/staged_pack.h"

namespace elvast {
namespace {

constexpr std::size_t kShownHistory = 12;

PackTarget room_target() { return PackTarget{std::string(kRoomGame), std::string(kRoomEngine), kRoomContract}; }

// The note of the start-up installation of the shipped pack.
std::optional<std::string> seed_note(const std::expected<std::optional<std::uint64_t>, Rejection>& installed) {
  // Three outcomes: a refusal gives a sentence with its reason, nothing newer gives no note, and
  // an installed version is named. In the last case the first star opens the expected and the
  // second the optional.
  if (!installed) return "The pack shipped with the app was not installed. " + rejection_text(installed.error());
  if (!*installed) return std::nullopt;
  return fmt::format("Installed pack {} shipped with the app.", **installed);
}

// A stored version as the status shows it, verified in full.
Json pack_entry(const PackStore& store, const std::optional<std::uint64_t>& version) {
  if (!version) return nullptr;
  // A version that fails verification is still listed, with ok false and the problem, so one
  // damaged pack does not spoil the whole status.
  auto stored = open_stored_version(store, *version);
  if (!stored) return Json{{"ok", false}, {"problem", rejection_text(stored.error())}, {"version", *version}};
  return Json{{"label", stored->manifest.label}, {"ok", true}, {"version", *version}};
}

}  // namespace

std::expected<std::shared_ptr<Games>, std::string> open_games_library(GamesInputs inputs) {
  auto keys = parse_trusted_keys(inputs.trusted_key_text);
  if (!keys) return std::unexpected(keys.error());
  auto store = open_pack_store(inputs.data_folder / "packs", std::move(*keys), room_target(), inputs.now);
  if (!store) return std::unexpected(fmt::format("Could not open the pack store ({}).", store.error()));
  // Must come before the next step, which moves the entry out of the optional.
  if (!inputs.credential_entry) return std::unexpected("The Games sign-in has no credential entry.");
  auto sign_in = SignIn::open(inputs.service_address, std::move(*inputs.credential_entry), inputs.certificate_pem, inputs.now);
  if (!sign_in) return std::unexpected(sign_in.error());
  std::shared_ptr<const PackSource> content;
  if (inputs.content_address) {
    // The content source gets the sign-in here, before it is moved into the record further down;
    // swapping the two would hand over an emptied pointer. Without a content address the source
    // stays null and the status shows downloads as false.
    auto source = ContentSource::open(*inputs.content_address, *sign_in, inputs.certificate_pem);
    if (!source) return std::unexpected(source.error());
    content = std::move(*source);
  }

  // The record holds mutexes and so cannot be copied or moved; it is created in place and shared
  // by pointer.
  auto games = std::make_shared<Games>(std::move(*store));
  games->shipped_pack_folder = inputs.shipped_pack_folder;
  games->data_folder = inputs.data_folder;
  games->save_folders = new_save_folders(inputs.data_folder, std::string(kRoomGame));
  games->max_fps = inputs.max_fps;
  games->sign_in = std::move(*sign_in);
  games->content = std::move(content);
  games->fixture = inputs.certificate_pem.has_value();
  games->timing = inputs.timing;
  games->player = PlayerSettings{inputs.player_path, inputs.max_fps};
  // Runs last, since it needs the store in its final place, and a refusal becomes a note instead
  // of an error.
  games->seed = seed_note(install_pack_folder(games->store, games->shipped_pack_folder));
  return games;
}

Json games_status_json(const Games& games, const std::optional<std::string>& account) {
  // Read once, so current, previous and history come from the same state.
  const PackState state = read_pack_state(games.store);
  std::optional<Json> save;
  if (account) save = read_account_save(games.save_folders, *account);
  Json history = Json::array();
  // Walks from the end of the list, so the newest event comes first, and stops at 12 entries.
  for (auto event = state.history.rbegin(); event != state.history.rend() && history.size() < kShownHistory; ++event) {
    history.push_back(pack_event_json(*event));
  }
  Json key_ids = Json::array();
  for (const auto& key : games.store.keys()) key_ids.push_back(key.id);
  return Json{{"account", account_status_json(games.sign_in->account_status())},
              {"current", pack_entry(games.store, state.current)},
              {"downloads", games.content != nullptr},
              {"engine", kRoomEngine},
              {"fixture", games.fixture},
              {"game", kRoomGame},
              {"history", std::move(history)},
              {"previous", pack_entry(games.store, state.previous)},
              {"save", save ? std::move(*save) : Json(nullptr)},
              {"seed", games.seed ? Json(*games.seed) : Json(nullptr)},
              {"trustedKeys", std::move(key_ids)}};
}

// Replaces only the path, so the frame cap set at opening stays.
void set_player_path(Games& games, const std::filesystem::path& path) {
  std::unique_lock lock(games.player_lock);
  games.player.path = path;
}

// Returns a copy taken under the shared lock; the caller can use it for as long as it likes while
// the path changes.
PlayerSettings player_settings(const Games& games) {
  std::shared_lock lock(games.player_lock);
  return games.player;
}

std::expected<std::optional<std::uint64_t>, std::string> install_shipped_pack(const Games& games,
                                                                              const std::filesystem::path& folder) {
  auto installed = install_pack_folder(games.store, folder);
  if (!installed) return std::unexpected(rejection_text(installed.error()));
  return *installed;
}

std::expected<Json, std::string> start_sign_in(Games& games, std::string_view client_name) {
  auto code = games.sign_in->request_sign_in_code(client_name);
  if (!code) return std::unexpected(code.error());
  // Copies the shown fields before the code is moved away. The request is made without the lock,
  // and a failed one leaves an earlier pending code in place; a successful one replaces it.
  Json answer{{"approveUrl", code->approve_url}, {"code", code->code}, {"pollSeconds", code->poll_seconds}};
  std::lock_guard lock(games.pending_lock);
  games.pending_sign_in = std::move(*code);
  return answer;
}

std::expected<SignInState, std::string> finish_sign_in(Games& games) {
  // Held across the poll, so a second finish or a new start waits for it.
  std::lock_guard lock(games.pending_lock);
  if (!games.pending_sign_in) return std::unexpected("Start signing in first.");
  auto state = games.sign_in->poll_sign_in_token(*games.pending_sign_in);
  // A poll that fails returns before the reset, so the code is kept and can be polled again. Any
  // state other than pending drops it, and a further finish then needs a new start.
  if (!state) return std::unexpected(state.error());
  if (state->kind != SignInState::Kind::pending) games.pending_sign_in.reset();
  return state;
}

std::expected<PackState, std::string> use_previous_pack(const Games& games) {
  // The lock is held until the function returns, so no play can begin during the switch, and a
  // room already open refuses it.
  auto room = lock_room(games.save_folders);
  if (!room) return std::unexpected(room.error());
  return switch_to_previous(games.store);
}

}  // namespace elvast
