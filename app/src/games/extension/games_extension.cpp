/*
 * Tells what is installed, from the built-in manifest and the folder on disk. open_games_extension
 * joins the manifest and the data folder into an Extension; the other functions derive paths from
 * it or look at the disk anew on each call. Without a manifest there are no such paths, nothing
 * counts as installed, and the status gives a reason. The player and pack paths are handed out
 * only after the full installed check has passed.
 */
#include "games/extension/games_extension.h"

#include <system_error>

#include "core/json_fields.h"
#include "core/json_file.h"
#include "core/json_member.h"
#include "core/text.h"
#include "core/try.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoManifestReason = "This build keeps the room's player beside the app.";

// A regular file (links followed) of exactly `size` bytes, and no link itself.
bool is_listed_file(const fs::path& path, std::uint64_t size) {
  std::error_code error;
  // symlink_status looks at the entry itself, so a link is refused here even if its target has the
  // right size. A missing file ends as false, not as an exception.
  if (fs::is_symlink(fs::symlink_status(path, error)) || error) return false;
  if (!fs::is_regular_file(fs::status(path, error)) || error) return false;
  // file_size has to run before `error` is read, which the order around && ensures.
  return fs::file_size(path, error) == size && !error;
}

Json text_or_null(const Json* record, std::string_view key) {
  if (const std::string* text = record ? json_text_member(*record, key) : nullptr) return *text;
  return nullptr;
}

}  // namespace

std::optional<Installed> read_installed(const fs::path& file) {
  auto text = read_file_bytes(file);
  if (!text) return std::nullopt;
  // Keys beyond these four are let through, unlike in the manifest, so a record with more fields
  // still counts.
  auto installed = read_json_record<Installed>(*text, [](const JsonFields& fields) -> std::expected<Installed, JsonError> {
    Installed record;
    record.id = TRY(fields.required<std::string>("id"));
    record.installed_at = TRY(fields.required<std::string>("installedAt"));
    record.bytes = TRY(fields.required<std::uint64_t>("bytes"));
    record.source = TRY(fields.required<std::string>("source"));
    return record;
  });
  if (!installed) return std::nullopt;
  return std::move(*installed);
}

std::string installed_text(const Installed& installed) {
  OrderedJson record;
  record["id"] = installed.id;
  record["installedAt"] = installed.installed_at;
  record["bytes"] = installed.bytes;
  record["source"] = installed.source;
  return record.dump(2);
}

std::expected<Extension, std::string> open_games_extension(const fs::path& data_folder,
                                                           const std::optional<std::string>& manifest_text,
                                                           std::vector<TrustedKey> trusted_keys) {
  Extension extension;
  extension.folder = data_folder / "extensions" / "games";
  extension.trusted_keys = std::move(trusted_keys);
  // No text, empty text and white space alone all mean a build without a manifest, which is not an
  // error. Anything else must parse.
  const std::string trimmed = manifest_text ? trim_unicode(*manifest_text) : std::string();
  if (!trimmed.empty()) {
    auto manifest = extension::parse_extension_manifest(trimmed);
    if (!manifest) return std::unexpected(manifest.error());
    extension.manifest = std::move(*manifest);
  }
  return extension;
}

std::optional<fs::path> installed_extension_folder(const Extension& extension) {
  if (!extension.manifest) return std::nullopt;
  return extension.folder / extension.manifest->id;
}

std::optional<fs::path> partial_extension_folder(const Extension& extension) {
  if (!extension.manifest) return std::nullopt;
  return extension.folder / (extension.manifest->id + ".partial");
}

bool extension_installed(const Extension& extension) {
  const auto folder = installed_extension_folder(extension);
  if (!folder) return false;
  const auto installed = read_installed(*folder / "installed.json");
  if (!installed || installed->id != extension.manifest->id) return false;
  // Kind and length are compared, not the hash: other content of the same length still counts as
  // installed.
  for (const auto& file : extension.manifest->files) {
    if (!is_listed_file(*folder / file.path, file.size)) return false;
  }
  return true;
}

std::optional<fs::path> installed_player_path(const Extension& extension) {
  if (!extension_installed(extension)) return std::nullopt;
  return *installed_extension_folder(extension) / "elvast-player.exe";
}

std::optional<fs::path> installed_pack_folder(const Extension& extension) {
  if (!extension_installed(extension)) return std::nullopt;
  return *installed_extension_folder(extension) / "packs" / "room";
}

std::vector<std::string> other_extension_folders(const Extension& extension) {
  std::vector<std::string> names;
  std::error_code error;
  // A folder that does not exist yet gives an empty list, since the iterator then starts at its
  // end.
  for (const auto& entry : fs::directory_iterator(extension.folder, error)) {
    std::error_code ignored;
    if (fs::is_symlink(entry.symlink_status(ignored)) || !fs::is_directory(entry.status(ignored))) continue;
    const std::string name = entry.path().filename().string();
    // The names go into the status JSON, so they must be UTF-8. Staging folders are not builds and
    // are left out.
    if (!is_valid_utf8(name) || name.ends_with(".partial")) continue;
    // Without a manifest no name is the current one, so this leaves nothing out.
    if (extension.manifest && name == extension.manifest->id) continue;
    names.push_back(name);
  }
  return names;
}

Json extension_status_json(const Extension& extension) {
  if (!extension.manifest) return Json{{"available", false}, {"installed", false}, {"reason", kNoManifestReason}};
  // Read as plain JSON, not through read_installed, so the date and source can be shown even when
  // the record lacks other fields and `installed` is false.
  const auto record = read_json_file(*installed_extension_folder(extension) / "installed.json");
  const Json* shown = record ? &*record : nullptr;
  return Json{{"available", true},
              {"bytes", extension::manifest_bytes(*extension.manifest)},
              {"engine", extension.manifest->engine},
              {"files", extension.manifest->files.size()},
              {"id", extension.manifest->id},
              {"installed", extension_installed(extension)},
              {"installedAt", text_or_null(shown, "installedAt")},
              {"others", other_extension_folders(extension)},
              {"source", text_or_null(shown, "source")}};
}

}  // namespace elvast
