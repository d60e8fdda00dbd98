#pragma once
// The Games extension as this build expects it: the descriptor built once at
// start-up (its folder `<data>/extensions/games`, the trusted keys and the
// built-in manifest, if the build has one), whether an installation is there
// and complete, the paths taken from it and the status the shell shows.
// Everything here only reads the disk, afresh at every call.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "games/extension/extension_manifest.h"
#include "games/pack/trusted_key.h"

namespace elvast {

struct Extension {
  std::filesystem::path folder;
  std::vector<TrustedKey> trusted_keys;
  std::optional<extension::Manifest> manifest;  // none: the player lives beside the program
};

// `installed.json` in the installed folder.
struct Installed {
  std::string id;
  std::string installed_at;  // UTC, whole seconds: 2025-03-07T09:05:03Z
  std::uint64_t bytes = 0;
  std::string source;  // "adopted" or "downloaded"
};

std::optional<Installed> read_installed(const std::filesystem::path& file);
std::string installed_text(const Installed& installed);

// A blank (or white-space) manifest text gives a descriptor without manifest;
// a manifest that fails its checks gives that sentence.
std::expected<Extension, std::string> open_games_extension(const std::filesystem::path& data_folder,
                                                           const std::optional<std::string>& manifest_text,
                                                           std::vector<TrustedKey> trusted_keys);

// `<folder>/<id>`; none without a manifest.
std::optional<std::filesystem::path> installed_extension_folder(const Extension& extension);
std::optional<std::filesystem::path> partial_extension_folder(const Extension& extension);

// True when the installed record names the manifest's id and every listed
// file is there (a regular file, links followed) with its listed size.
bool extension_installed(const Extension& extension);
std::optional<std::filesystem::path> installed_player_path(const Extension& extension);
std::optional<std::filesystem::path> installed_pack_folder(const Extension& extension);

// Installations of other builds: the sub-folders other than the installed
// one and the `.partial` ones, in the order the file system lists them.
std::vector<std::string> other_extension_folders(const Extension& extension);

// {available, bytes, engine, files, id, installed, installedAt, others, source},
// or {available: false, installed: false, reason} without a manifest.
Json extension_status_json(const Extension& extension);

}  // namespace elvast
