/*
 * Carries one pack update from the fetched envelope to the committed pack and turns the result
 * into JSON. update_pack takes the room lock, then the store lock, and hands over to
 * update_locked, which returns at the first step that fails. Once the room lock is held, refusals
 * go through reject_update, whose record flag decides whether the history gets an entry.
 */
#include "games/lib/pack_update.h"

#include "core/json_member.h"
#include <shared_mutex>

#include <fmt/format.h>

#include "core/try.h"
#include "games/lib/built_in_games.h"
#include "games/player/trial_start.h"
#include "games/store/staged_pack.h"

namespace elvast {
namespace {

Rejection unavailable(std::string detail) { return Rejection{RejectionKind::unavailable, std::move(detail)}; }

// A refusal before anything is locked: nothing is recorded.
PackRejected refuse_unlocked(const Games& games, std::string detail) {
  Rejection reason = unavailable(std::move(detail));
  return PackRejected{std::nullopt, reason, rejection_text(reason), read_pack_state(games.store).current};
}

// The steps that run with both locks held. The download is closed before the
// locks are released by the caller.
PackUpdateOutcome update_locked(const Games& games) {
  const std::string game(kRoomGame);
  auto envelope = games.content->fetch_latest_envelope(game);
  // A failed fetch, for example without a sign-in, means no pack was offered, so the history gets
  // no entry.
  if (!envelope) return reject_update(games, false, std::nullopt, unavailable(envelope.error()));
  auto manifest = read_signed_manifest(games.store.keys(), *envelope);
  // The version stays empty because a manifest that did not verify cannot vouch for its own
  // number.
  if (!manifest) return reject_update(games, true, std::nullopt, manifest.error());
  if (auto checked = check_manifest(*manifest, games.store.target()); !checked) {
    return reject_update(games, true, std::nullopt, checked.error());
  }
  // Compares with the highest stored version, not the current one. With 5 current and 7 still
  // stored, an offered 7 is not newer, and the answer reports 5.
  if (manifest->version <= highest_stored_version(read_pack_state(games.store))) {
    return NothingNewer{read_pack_state(games.store).current};
  }
  const std::uint64_t version = manifest->version;
  auto download = games.content->open_pack_download(game, *manifest);
  if (!download) return reject_update(games, false, version, unavailable(download.error()));
  auto staged = receive_pack(games.store, *envelope, **download);
  if (!staged) return reject_update(games, true, version, staged.error());
  // The lambda limits the shared lock on the player settings to the trial, so it is free again
  // before the commit.
  std::expected<Status, std::string> trial = [&] {
    std::shared_lock settings(games.player_lock);
    return trial_start_pack(games.player, TrialPack{staged->file(), version}, games.trial_folder(),
                            games.timing.trial_limit, *games.timing.clock);
  }();
  if (!trial) return reject_update(games, true, version, Rejection{RejectionKind::failed_to_start, trial.error()});
  // Committing comes last, so each refusal above leaves the current pack as it was.
  auto committed = commit_pack(games.store, *staged, "downloaded");
  if (!committed) {
    return reject_update(games, false, version, unavailable(fmt::format("Could not install the pack ({}).", committed.error())));
  }
  return PackInstalled{version, manifest->label, committed->previous};
}

}  // namespace

PackRejected reject_update(const Games& games, bool record, std::optional<std::uint64_t> version, Rejection rejection) {
  if (record) {
    ignore_failure(record_rejection(games.store, version, rejection),
                   "the update is refused either way; only its record is missing");
  }
  // The sentence has to be built before the rejection is moved into the result.
  std::string message = rejection_text(rejection);
  return PackRejected{version, std::move(rejection), std::move(message), read_pack_state(games.store).current};
}

PackUpdateOutcome update_pack(const Games& games) {
  if (!games.content) return refuse_unlocked(games, "Pack downloads are not configured in this build yet.");
  // Both locks are locals of this function, so they outlive the staged download inside
  // update_locked and are released on every return, the store lock first.
  auto room = lock_room(games.save_folders);
  if (!room) return refuse_unlocked(games, "Leave the room before checking for a new pack.");
  auto store = lock_pack_store(games.store);
  if (!store) {
    return reject_update(games, false, std::nullopt, unavailable(fmt::format("The pack store is busy ({}).", store.error())));
  }
  return update_locked(games);
}

Json pack_update_outcome_json(const PackUpdateOutcome& outcome) {
  if (const auto* installed = std::get_if<PackInstalled>(&outcome)) {
    return Json{{"label", installed->label},
                {"outcome", "installed"},
                {"previous", json_or_null(installed->previous)},
                {"version", installed->version}};
  }
  if (const auto* nothing = std::get_if<NothingNewer>(&outcome)) {
    return Json{{"current", json_or_null(nothing->current)}, {"outcome", "nothing-newer"}};
  }
  // Only the third alternative is left here. A fourth one without its own branch above would make
  // std::get throw.
  const auto& rejected = std::get<PackRejected>(outcome);
  return Json{{"current", json_or_null(rejected.current)},
              {"message", rejected.message},
              {"outcome", "rejected"},
              {"reason", rejection_json(rejected.reason)},
              {"version", json_or_null(rejected.version)}};
}

}  // namespace elvast
