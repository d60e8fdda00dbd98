/*
 * Keeps a game's pack versions on disk and hands one out only after checking it again.
 * open_pack_store prepares the folders, and the paths, keys, target and clock it puts in the
 * PackStore serve the other functions. current_pack and switch_to_previous take a version number
 * from the state file and pass it to open_stored_version, which goes from envelope to manifest to
 * pack file. Changes to the state end in record_pack_event, which writes the whole file anew.
 */
#include "games/store/pack_store.h"

#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/json_file.h"
#include "games/store/pack_check.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

}  // namespace

// The number is plain decimal without padding, so version 3 lies in `versions/3`.
fs::path PackStore::version_folder(std::uint64_t version) const { return versions_folder() / std::to_string(version); }

std::expected<PackStore, std::string> open_pack_store(const fs::path& base, std::vector<TrustedKey> keys,
                                                      PackTarget target, WallSeconds now) {
  PackStore store;
  // Has to come before the move of `target` below, which may leave its `game` empty.
  store.folder_ = base / target.game;
  store.keys_ = std::move(keys);
  store.target_ = std::move(target);
  store.now_ = std::move(now);
  std::error_code error;
  // Creates the store's own folder as well, which must exist before the lock file can be opened in
  // it.
  fs::create_directories(store.versions_folder(), error);
  if (error) return std::unexpected(error.message());
  // Held until this function returns, so that `incoming` is not emptied while another process is
  // receiving into it.
  auto lock = lock_pack_store(store);
  if (!lock) return std::unexpected(lock.error());
  std::error_code ignored;
  // An error here does not stop the opening. If the folder is still there, create_directories
  // accepts it as it is.
  fs::remove_all(store.incoming_folder(), ignored);
  fs::create_directories(store.incoming_folder(), error);
  if (error) return std::unexpected(error.message());
  return store;
}

// The caller has to keep the returned value in a variable for as long as it writes; a discarded
// result releases the lock at once.
std::expected<LockFile, std::string> lock_pack_store(const PackStore& store) {
  auto lock = wait_lock_file(store.folder() / ".lock");
  if (!lock) return std::unexpected(lock.error().message);
  return std::move(*lock);
}

PackState read_pack_state(const PackStore& store) {
  auto text = read_file_bytes(store.state_file());
  if (!text) return {};
  return read_pack_state_text(*text).value_or(PackState{});
}

std::expected<void, std::string> record_pack_event(const PackStore& store, PackState& state,
                                                   std::optional<std::uint64_t> version, std::string outcome,
                                                   std::string detail) {
  state.history.push_back(PackEvent{store.now_seconds(), version, std::move(outcome), std::move(detail)});
  if (state.history.size() > kPackHistoryLimit) {
    // At 41 events this erases one, the oldest, since new ones go to the back.
    state.history.erase(state.history.begin(), state.history.end() - static_cast<std::ptrdiff_t>(kPackHistoryLimit));
  }
  // If the write fails, `state` already holds the new event while the file keeps the old state, so
  // the caller should not go on with `state` as if it were stored.
  auto written = write_file_atomically(store.state_file(), pack_state_text(state));
  if (!written) return std::unexpected(written.error().message);
  return {};
}

// Reads the state, adds to it and writes it back, so the caller must hold the lock over the whole
// call or another writer's event could be lost.
std::expected<void, std::string> record_rejection(const PackStore& store, std::optional<std::uint64_t> version,
                                                  const Rejection& rejection) {
  PackState state = read_pack_state(store);
  return record_pack_event(store, state, version, "rejected", rejection_text(rejection));
}

std::expected<Envelope, Rejection> read_stored_envelope(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(corrupt_pack("the manifest is missing"));
  // Exactly 65536 bytes still pass; 65537 do not.
  if (bytes->size() > kStoredEnvelopeLimit) return std::unexpected(corrupt_pack("the manifest is too large"));
  auto envelope = read_envelope(*bytes);
  if (!envelope) return std::unexpected(corrupt_pack("the manifest envelope is unreadable"));
  return std::move(*envelope);
}

std::expected<StoredPack, Rejection> open_stored_version(const PackStore& store, std::uint64_t version) {
  const fs::path folder = store.version_folder(version);
  auto envelope = read_stored_envelope(folder / "envelope.json");
  if (!envelope) return std::unexpected(envelope.error());
  auto manifest = read_signed_manifest(store.keys(), *envelope);
  if (!manifest) return std::unexpected(manifest.error());
  if (auto checked = check_manifest(*manifest, store.target()); !checked) return std::unexpected(checked.error());
  // An envelope copied from another version's folder is still correctly signed, so only this
  // comparison notices it.
  if (manifest->version != version) return std::unexpected(corrupt_pack("stored under the wrong version"));
  // The file name comes from the manifest and is joined to the folder only after the signature and
  // the manifest rules have passed.
  const fs::path file = folder / manifest->file;
  auto source = FileByteSource::open(file);
  if (!source) return std::unexpected(corrupt_pack("the pack file is missing"));
  // Without a destination check_pack reads the file through and copies nothing.
  if (auto checked = check_pack(*manifest, store.target(), *source); !checked) return std::unexpected(checked.error());
  return StoredPack{std::move(*manifest), file};
}

// An empty optional means that nothing is installed, while a rejection means that the current
// version failed its checks. It does not turn to the previous version by itself.
std::expected<std::optional<StoredPack>, Rejection> current_pack(const PackStore& store) {
  const PackState state = read_pack_state(store);
  if (!state.current) return std::optional<StoredPack>();
  auto stored = open_stored_version(store, *state.current);
  if (!stored) return std::unexpected(stored.error());
  return std::optional<StoredPack>(std::move(*stored));
}

// Takes the lock itself, so a caller that already holds it would wait on its own handle.
std::expected<PackState, std::string> switch_to_previous(const PackStore& store) {
  auto lock = lock_pack_store(store);
  if (!lock) return std::unexpected(lock.error());
  PackState state = read_pack_state(store);
  if (!state.previous) return std::unexpected("There is no previous version to return to.");
  // Checked before the swap, so a damaged previous version leaves both the versions and the
  // history as they were.
  if (auto stored = open_stored_version(store, *state.previous); !stored) return std::unexpected(rejection_text(stored.error()));
  std::swap(state.current, state.previous);
  // After the swap state.current is the version returned to: from current 2 and previous 1, the
  // event names version 1.
  if (auto recorded = record_pack_event(store, state, state.current, "switched", "returned to the previous version");
      !recorded) {
    return std::unexpected(recorded.error());
  }
  return state;
}

// The same sentence check_pack gives when its destination fails.
Rejection disk_rejection(std::string_view error) {
  return Rejection{RejectionKind::unavailable, fmt::format("Could not write to this computer's disk ({}).", error)};
}

}  // namespace elvast
