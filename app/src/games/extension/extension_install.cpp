/*
 * Installs the Games extension from files shipped with the app or from a download address, and
 * removes it again. Both routes fill the same staging folder and compare the size and SHA-256 of
 * the files with the manifest built into the app. Only then does commit_extension add the install
 * record, delete the old installed folder and rename staging into its place, so unfinished work
 * stays out of the installed folder. The download route first requires the published, signed
 * record to equal the built-in manifest. An install clears staging before filling it, which also
 * disposes of what an earlier failed attempt left.
 */
#include "games/extension/extension_install.h"

#include <cerrno>
#include <ctime>
#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/byte_source.h"
#include "core/hex.h"
#include "core/sha256.h"
#include "games/pack/envelope.h"
#include "hosted/https_client.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

// Compared with the manifest path as a whole, so it matches only a player listed at the top level
// with exactly this spelling.
constexpr std::string_view kPlayerProgram = "elvast-player.exe";

// A file's path under the resource folder: pack files where they are, the
// player's own files in `player`.
fs::path resource_path(const fs::path& resources, const std::string& manifest_path) {
  // For example, "packs/a.bin" is read from packs/a.bin and "elvast-player.exe" from
  // player/elvast-player.exe. Staging uses the manifest path unchanged, so the `player` folder
  // exists only on the resource side.
  if (manifest_path.starts_with("packs/")) return resources / manifest_path;
  return resources / "player" / manifest_path;
}

// For clean-up whose failure must not hide the real result or stop the caller. A folder that does
// not exist is no error either.
void remove_quietly(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// Follows symbolic links; a path that is missing or cannot be queried counts as no file.
bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(fs::status(path, error)) && !error;
}

struct Digest {
  std::uint64_t bytes = 0;
  std::string sha256;
};

// Reads in chunks, so memory use does not grow with the file. Size and hash come from the same
// pass and describe the same bytes.
std::expected<Digest, std::string> digest_file(const fs::path& path) {
  auto source = FileByteSource::open(path);
  if (!source) return std::unexpected(fmt::format("{}: {}", path.string(), source.error().message));
  Sha256Stream sha;
  Digest digest;
  std::vector<char> buffer(kExtensionChunkBytes, 0);
  for (;;) {
    auto count = source->read(buffer);
    if (!count) return std::unexpected(count.error());
    // A read of zero bytes marks the end of the file; an empty file gives size 0 and the hash of
    // no data.
    if (*count == 0) break;
    digest.bytes += *count;
    sha.update(std::string_view(buffer.data(), *count));
  }
  digest.sha256 = hex_text(sha.finish());
  return digest;
}

// Writes one whole chunk to an open file.
std::expected<void, std::string> write_chunk(std::ofstream& file, std::string_view chunk) {
  file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  // The stream may fail without setting errno, and the message for 0 would read like success, so
  // EIO stands in.
  if (!file) return std::unexpected(std::generic_category().message(errno ? errno : EIO));
  return {};
}

std::string transport_text(std::string_view name, std::string_view error) {
  return fmt::format("Could not reach the download server for {} ({}).", name, error);
}

// One client is made per install and used for the record and then the files. The limits therefore
// belong to this client's settings and not to the single calls.
std::expected<HttpsClient, std::string> download_client(const std::optional<std::string>& certificate_pem) {
  HttpsSettings settings;
  settings.total_limit = kExtensionRequestLimit;
  settings.connect_limit = kExtensionConnectLimit;
  settings.max_redirects = 3;
  settings.trusted_certificate_pem = certificate_pem;
  auto client = HttpsClient::create(std::move(settings));
  if (!client) return std::unexpected(fmt::format("Fixture certificate: {}", client.error()));
  return client;
}

// The published record: fetched, size-checked, verified and equal to the
// built-in manifest. Gives the record's bytes as they came.
std::expected<std::string, std::string> fetch_published_record(const Extension& extension, const HttpsClient& client,
                                                               std::string_view address) {
  // Plain joining works because install_published_extension has already required the address to
  // end with a slash.
  auto answer = client.open({"GET", std::string(address) + "extension.json", {}, std::nullopt});
  if (!answer) return std::unexpected(transport_text("the extension record", answer.error()));
  if ((*answer)->status() >= 400) return std::unexpected(download_status_text((*answer)->status(), "the extension record"));
  std::string record;
  std::vector<char> buffer(16384);
  for (;;) {
    auto count = (*answer)->read(buffer);
    if (!count) return std::unexpected(fmt::format("The extension record could not be read ({}).", count.error()));
    if (*count == 0) break;
    record.append(buffer.data(), *count);
    // Checked after each piece, so an endless answer is stopped with at most one buffer, 16384
    // bytes, held beyond the limit. A record of exactly the limit is accepted.
    if (record.size() > kExtensionRecordLimit) return std::unexpected("The extension record is too large.");
  }
  auto envelope = read_envelope(record);
  if (!envelope) return std::unexpected("The published extension record is not understood.");
  // The manifest is parsed only from the bytes that verification gives back, so the order of these
  // steps matters: content is not interpreted before its signature has been accepted.
  auto bytes = verify_envelope(extension.trusted_keys, *envelope);
  if (!bytes) return std::unexpected("The published extension is not accepted: " + rejection_text(bytes.error()));
  auto manifest = extension::parse_extension_manifest(*bytes);
  if (!manifest) return std::unexpected(manifest.error());
  // The whole manifest must match, not just the id. This lets the rest of the install use the
  // built-in sizes and hashes for the published files, and it refuses a release made for another
  // build.
  if (*manifest != *extension.manifest) {
    return std::unexpected(fmt::format("The published Games extension ({}) is not the one this Elvast was built for ({}).",
                                       manifest->id, extension.manifest->id));
  }
  // The raw text is returned, not the parsed manifest, because it is stored unchanged beside the
  // installed files.
  return record;
}

// Turns progress within one file into progress over all. With files of 100 and 50 bytes, 20 bytes
// into the second gives 100 + 20 of 150.
struct Received {
  std::uint64_t before = 0;  // bytes of the earlier files
  std::uint64_t total = 0;
};

// Downloads one listed file into the staging folder, checking it on the way.
std::expected<void, std::string> receive_file(const HttpsClient& client, std::string_view address,
                                              const extension::FileEntry& file, const fs::path& staging,
                                              const Received& received, const ExtensionProgress& progress) {
  // The manifest path serves both as the place under staging and as the end of the download
  // address. It may contain folders, so the parent is created first.
  const fs::path target = staging / file.path;
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) return std::unexpected(error.message());
  auto answer = client.open({"GET", std::string(address) + file.path, {}, std::nullopt});
  if (!answer) return std::unexpected(transport_text(file.path, answer.error()));
  if ((*answer)->status() >= 400) return std::unexpected(download_status_text((*answer)->status(), file.path));
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(std::generic_category().message(errno ? errno : EIO));
  Sha256Stream sha;
  std::uint64_t count = 0;
  std::vector<char> buffer(kExtensionChunkBytes, 0);
  for (;;) {
    auto read = (*answer)->read(buffer);
    // What has arrived so far stays in staging; the next install clears it before it starts.
    if (!read) return std::unexpected(fmt::format("The download of {} stopped ({}).", file.path, read.error()));
    if (*read == 0) break;
    count += *read;
    // Tested before the chunk is hashed or written, so an oversized answer cannot fill the disk.
    // With a listed size of 10 and two chunks of 8, the count reaches 16 and the second chunk is
    // dropped.
    if (count > file.size) {
      remove_quietly(staging);
      return std::unexpected(fmt::format("{} is larger than the extension says.", file.path));
    }
    const std::string_view chunk(buffer.data(), *read);
    sha.update(chunk);
    if (auto written = write_chunk(out, chunk); !written) return written;
    // Reported after the write, so the number covers only bytes already handed to the file.
    progress(received.before + count, received.total, file.path);
  }
  // Closing flushes what the stream still buffers before the file is accepted.
  out.close();
  // The loop has already refused files that are too long, so the size test here catches those that
  // ended early; the hash catches wrong content of the right length.
  if (count != file.size || hex_text(sha.finish()) != file.sha256) {
    remove_quietly(staging);
    return std::unexpected(
        fmt::format("{} did not arrive as published (size or hash differ); nothing was installed.", file.path));
  }
  // A downloaded file has no mode of its own; the player must be runnable.
  if (file.path == kPlayerProgram) {
    // Adds the execute bits and leaves the other permissions as they are.
    fs::permissions(target, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, error);
    if (error) return std::unexpected(error.message());
  }
  return {};
}

// Copies each resource file into the staging folder once it matches the
// manifest; false (staging removed) at the first that does not.
std::expected<bool, std::string> copy_shipped_files(const Extension& extension, const fs::path& resources,
                                                    const fs::path& staging) {
  for (const auto& file : extension.manifest->files) {
    const fs::path source = resource_path(resources, file.path);
    auto digest = digest_file(source);
    if (!digest) return std::unexpected(digest.error());
    // A mismatch is not an error: false tells the caller that the bundled files are not the ones
    // this manifest describes, whereas an unreadable file or failed copy gives an error.
    if (digest->bytes != file.size || digest->sha256 != file.sha256) {
      remove_quietly(staging);
      return false;
    }
    const fs::path target = staging / file.path;
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) return std::unexpected(error.message());
    // The copy goes to the manifest path, so both install routes end with the same folder layout.
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
    if (error) return std::unexpected(fmt::format("The bundled Games files could not be copied ({}).", error.message()));
  }
  return true;
}

}  // namespace

// True means the extension is installed, whether just now or before; false means there is no
// manifest or the bundled files are missing or different; an error means that reading, copying or
// committing failed.
std::expected<bool, std::string> install_shipped_extension(const Extension& extension, const fs::path& resource_folder,
                                                           const WallSeconds& now) {
  if (!extension.manifest) return false;
  if (extension_installed(extension)) return true;
  // A quick look for all files before the slow hashing. If one is missing, staging has not been
  // touched.
  for (const auto& file : extension.manifest->files) {
    if (!is_file(resource_path(resource_folder, file.path))) return false;
  }
  // The folder is used without a test, which relies on the manifest check at the top having
  // passed.
  const fs::path staging = *partial_extension_folder(extension);
  remove_quietly(staging);
  auto copied = copy_shipped_files(extension, resource_folder, staging);
  // Passes on both an error and a plain false, so only a complete copy reaches the commit.
  if (!copied || !*copied) return copied;
  // The word is kept in the install record and tells this route from "downloaded".
  if (auto committed = commit_extension(extension, "adopted", now); !committed) return std::unexpected(committed.error());
  return true;
}

// Unlike the shipped route, this does not ask whether the extension is already installed, so
// calling it again downloads everything and replaces the present copy.
std::expected<void, std::string> install_published_extension(const Extension& extension, std::string_view address,
                                                             const std::optional<std::string>& certificate_pem,
                                                             const ExtensionProgress& progress, const WallSeconds& now) {
  if (!extension.manifest) {
    return std::unexpected("This build keeps the room's player beside the app; there is nothing to install.");
  }
  if (address.size() <= 7 || !address.starts_with("https://") || !address.ends_with('/')) {
    return std::unexpected("The extension address must start with https:// and end with /.");
  }
  auto client = download_client(certificate_pem);
  if (!client) return std::unexpected(client.error());
  auto record = fetch_published_record(extension, *client, address);
  if (!record) return std::unexpected(record.error());
  // Staging is cleared only once the record has been accepted, so a refused address or record
  // changes nothing on disk.
  const fs::path staging = *partial_extension_folder(extension);
  remove_quietly(staging);
  std::error_code error;
  fs::create_directories(staging, error);
  if (error) return std::unexpected(error.message());
  Received received{0, extension::manifest_bytes(*extension.manifest)};
  // An empty name marks the calls that belong to no file: this one at the start and the one after
  // the commit.
  progress(0, received.total, "");
  for (const auto& file : extension.manifest->files) {
    if (auto done = receive_file(*client, address, file, staging, received, progress); !done) return done;
    // The listed size is exact here, because receive_file fails unless that many bytes arrived.
    received.before += file.size;
  }
  // Written after the files and before the commit, so the record moves into place together with
  // what it describes.
  if (auto written = write_file_atomically(staging / "extension.json", *record); !written) {
    return std::unexpected(written.error().message);
  }
  if (auto committed = commit_extension(extension, "downloaded", now); !committed) return committed;
  // The last chunk may already have reported the full total under a file name; only this call,
  // with an empty name, says that the files are in place.
  progress(received.total, received.total, "");
  return {};
}

// Expects a manifest and a staging folder whose files are complete and checked, since it does not
// look at them again. Both install routes end here.
std::expected<void, std::string> commit_extension(const Extension& extension, std::string_view source,
                                                  const WallSeconds& now) {
  const fs::path staging = *partial_extension_folder(extension);
  const fs::path installed = *installed_extension_folder(extension);
  const Installed record{extension.manifest->id, utc_seconds_text(now()), extension::manifest_bytes(*extension.manifest),
                         std::string(source)};
  // Written while the files are still in staging, so the rename brings the files and their record
  // into place in one step.
  if (auto written = write_file_atomically(staging / "installed.json", installed_text(record)); !written) {
    return std::unexpected(written.error().message);
  }
  std::error_code error;
  // The old folder must go first, because a rename cannot replace a folder that has files in it. A
  // first install has nothing to delete, and that is no error. From here until the rename succeeds
  // there is no installed copy.
  fs::remove_all(installed, error);
  if (error) return std::unexpected(fmt::format("The previous Games files could not be replaced ({}).", error.message()));
  fs::rename(staging, installed, error);
  if (error) return std::unexpected(fmt::format("The Games files could not be moved into place ({}).", error.message()));
  // Other folders are deleted only after the new one is in place, and a failure here does not undo
  // the install.
  for (const auto& other : other_extension_folders(extension)) remove_quietly(extension.folder / other);
  return {};
}

// Staging and the other folders are removed without reporting failures; only the installed folder
// can make this fail. In that case it returns early and the other folders stay. Without a
// manifest, only the other folders are cleared.
std::expected<void, std::string> remove_games_extension(const Extension& extension) {
  if (extension.manifest) {
    remove_quietly(*partial_extension_folder(extension));
    std::error_code error;
    fs::remove_all(*installed_extension_folder(extension), error);
    if (error) {
      return std::unexpected(fmt::format("The Games files could not be removed ({}). Close the room first.", error.message()));
    }
  }
  for (const auto& other : other_extension_folders(extension)) remove_quietly(extension.folder / other);
  return {};
}

// Gives 404 its own sentence, since it means the file is absent and not that the server failed.
// Callers pass only a status of 400 or more.
std::string download_status_text(std::uint16_t status, std::string_view name) {
  if (status == 404) return fmt::format("{} is not published for this version.", name);
  return fmt::format("The download server answered {} for {}.", status, name);
}

std::string utc_seconds_text(std::uint64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // Fills the local struct instead of the shared one gmtime uses, so calls on several threads do
  // not disturb each other.
  gmtime_r(&time, &parts);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. 1800000000 seconds gives year
  // 127 and month 0, written as 2027-01-15T08:00:00Z.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour, parts.tm_min, parts.tm_sec);
}

}  // namespace elvast
