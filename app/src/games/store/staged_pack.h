#pragma once
// Receiving a pack into the store: a staging folder under `incoming` that is
// filled, checked and flushed, then moved into `versions` by one rename.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/byte_source.h"
#include "games/store/pack_store.h"

namespace elvast {

// A received pack not yet installed. Dropping it uncommitted removes its
// staging folder (failures ignored).
class StagedPack {
 public:
  StagedPack(StagedPack&& other) noexcept;
  StagedPack& operator=(StagedPack&&) = delete;
  ~StagedPack();

  const std::filesystem::path& folder() const { return folder_; }
  const pack::Manifest& manifest() const { return manifest_; }
  std::filesystem::path file() const { return folder_ / manifest_.file; }

 private:
  friend std::expected<StagedPack, Rejection> receive_pack(const PackStore&, const Envelope&, ByteSource&);
  friend std::expected<PackState, std::string> commit_pack(const PackStore&, StagedPack&, std::string_view);
  StagedPack(std::filesystem::path folder, pack::Manifest manifest)
      : folder_(std::move(folder)), manifest_(std::move(manifest)) {}

  std::filesystem::path folder_;
  pack::Manifest manifest_;
  bool committed_ = false;
};

// Checks the envelope, then streams the source through the pack check into
// `incoming/<version>-<nanoseconds>`. The caller holds the store lock.
std::expected<StagedPack, Rejection> receive_pack(const PackStore& store, const Envelope& envelope, ByteSource& source);

// Makes the staged pack the current version (the old current one becomes
// previous unless it is the same version), records `installed` with
// "<label> (<source>)" and removes every other version. Fails with the
// system's text. The caller holds the store lock.
std::expected<PackState, std::string> commit_pack(const PackStore& store, StagedPack& staged, std::string_view source);

// Installs the pack kept in a folder (`envelope.json` and its pack file) when
// it is newer than both stored versions: the installed version, none for
// nothing newer, or why it was refused. Takes the store lock itself; its
// refusals are not recorded in the history.
std::expected<std::optional<std::uint64_t>, Rejection> install_pack_folder(const PackStore& store,
                                                                           const std::filesystem::path& folder);

}  // namespace elvast
