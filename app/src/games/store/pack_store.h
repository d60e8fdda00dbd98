#pragma once
// The signed game packs of one game on this computer, kept as numbered
// versions under `<base>/<game>`: a current version the player runs, a
// previous one to fall back to and a short history. Every use of a stored
// version reads it back and verifies it in full, so a pack damaged or
// replaced on disk never reaches the player.
//
// Writers hold the store lock (`.lock`, waited for, shared with every
// process); readers take no lock and see the old or the new `state.json`.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/byte_source.h"
#include "core/timestamp.h"
#include "games/pack/envelope.h"
#include "games/pack/pack_manifest.h"
#include "games/pack/rejection.h"
#include "games/pack/trusted_key.h"
#include "games/store/pack_state.h"
#include "platform/lock_file.h"

namespace elvast {

inline constexpr std::size_t kStoredEnvelopeLimit = 65536;

class PackStore {
 public:
  const std::filesystem::path& folder() const { return folder_; }
  std::span<const TrustedKey> keys() const { return keys_; }
  const PackTarget& target() const { return target_; }
  std::uint64_t now_seconds() const { return now_(); }

  std::filesystem::path versions_folder() const { return folder_ / "versions"; }
  std::filesystem::path version_folder(std::uint64_t version) const;
  std::filesystem::path incoming_folder() const { return folder_ / "incoming"; }
  std::filesystem::path state_file() const { return folder_ / "state.json"; }

 private:
  friend std::expected<PackStore, std::string> open_pack_store(const std::filesystem::path&, std::vector<TrustedKey>,
                                                               PackTarget, WallSeconds);
  std::filesystem::path folder_;
  std::vector<TrustedKey> keys_;
  PackTarget target_;
  WallSeconds now_;
};

// A version that passed every check: its manifest and its pack file.
struct StoredPack {
  pack::Manifest manifest;
  std::filesystem::path file;
};

// Creates `versions`, then under the lock empties `incoming` (what an
// interrupted receive left). Fails with the system's text.
std::expected<PackStore, std::string> open_pack_store(const std::filesystem::path& base, std::vector<TrustedKey> keys,
                                                      PackTarget target, WallSeconds now = system_now_seconds);

// Waits until no other handle holds the lock; held until the value is dropped.
std::expected<LockFile, std::string> lock_pack_store(const PackStore& store);

// Never fails: a missing or unreadable `state.json` is the empty state.
PackState read_pack_state(const PackStore& store);

// Appends the event to `state` (keeping the newest 40) and replaces
// `state.json` whole. Only under the store lock.
std::expected<void, std::string> record_pack_event(const PackStore& store, PackState& state,
                                                   std::optional<std::uint64_t> version, std::string outcome,
                                                   std::string detail);
std::expected<void, std::string> record_rejection(const PackStore& store, std::optional<std::uint64_t> version,
                                                  const Rejection& rejection);

// `corrupt` "the manifest is missing", "… is too large" or "… envelope is unreadable".
std::expected<Envelope, Rejection> read_stored_envelope(const std::filesystem::path& path);

// The stored version read back and verified: envelope, signature, manifest
// rules, folder name and the whole pack file.
std::expected<StoredPack, Rejection> open_stored_version(const PackStore& store, std::uint64_t version);

// None while no version is current.
std::expected<std::optional<StoredPack>, Rejection> current_pack(const PackStore& store);

// Swaps current and previous once the previous version verifies, and records
// `switched`. Gives the new state or a sentence.
std::expected<PackState, std::string> switch_to_previous(const PackStore& store);

// `unavailable` "Could not write to this computer's disk (<error>)."
Rejection disk_rejection(std::string_view error);

}  // namespace elvast
