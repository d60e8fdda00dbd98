/*
 * Prepares the sandbox image folder and decides whether it can be used. Readiness is worked out
 * afresh from the disk on each check: the manifest's fields must match and the agent file must
 * hash to the digest recorded there. A build copies the agent into a temporary folder, writes the
 * manifest, puts the result through that same check and then moves it into place. The two public
 * entry points differ in when they build: one refuses if an image is ready, the other builds only
 * if a ready image's agent differs from the installed one.
 */
#include "devices/bubblewrap/sandbox_image.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/hex.h"
#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/sha256.h"
#include "core/timestamp.h"
#include "core/uuid.h"
#include "devices/bubblewrap/host_probe.h"
#include "platform/unique_fd.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAgentFile = "elvast-guest";
constexpr std::string_view kArch = "x86_64";

// The digest of the file in 64 KiB reads, as 64 lower-case hex digits.
std::optional<std::string> file_sha256(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  Sha256Stream digest;
  std::string buffer(65'536, '\0');
  // The last read usually comes up short and fails the stream, yet the bytes it did get are
  // counted by gcount and still digested. Reaching the end is therefore no error; only bad() below
  // marks a failed read.
  while (file) {
    file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(file.gcount())));
  }
  if (file.bad()) return std::nullopt;
  return hex_text(digest.finish());
}

// The digest is compared as text with hex_text's lower-case output, so the same digest in capitals
// would not match.
bool lower_hex(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool image_ready(const fs::path& folder) {
  std::ifstream file(folder / "manifest.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto manifest = read_json(text);
  if (!manifest || !manifest->is_object()) return false;
  // A missing key and a value that is not a string both become empty text, which each check below
  // turns down.
  const auto text_of = [&](const char* key) {
    auto found = manifest->find(key);
    return found != manifest->end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  if (text_of("version") != kBubblewrapImageVersion || text_of("arch") != kArch || text_of("verified").empty()) {
    return false;
  }
  const std::string expected = text_of("sha256");
  if (!lower_hex(expected)) return false;
  // An agent that cannot be read gives no digest, and an empty optional never equals a string, so
  // the image is not ready.
  return file_sha256(folder / kAgentFile) == expected;
}

ApiError image_failure(std::string_view detail) {
  return api_error(503, fmt::format("The sandbox operation failed: {}", detail));
}

}  // namespace

// The paths are filled in whether or not the image is ready; build_image relies on that to learn
// where the new image goes.
BubblewrapImage check_bubblewrap_image(const fs::path& images_folder) {
  BubblewrapImage image;
  image.folder = images_folder / kBubblewrapImageVersion;
  image.agent = image.folder / kAgentFile;
  image.ready = image_ready(image.folder);
  return image;
}

namespace {

// Makes the image from the agent, replacing one that is there.
std::expected<Json, ApiError> build_image(const fs::path& images_folder, const fs::path& agent_source) {
  const auto image = check_bubblewrap_image(images_folder);
  std::error_code error;
  // The overload taking an error code answers false for a missing or unreadable path instead of
  // throwing.
  if (!fs::is_regular_file(agent_source, error)) {
    return std::unexpected(image_failure("The guest agent (elvast-guest) is not installed beside Elvast."));
  }
  fs::create_directories(images_folder, error);
  if (error) return std::unexpected(image_failure(error.message()));
  // Made whole under a name the check never looks at, verified, then renamed.
  const fs::path building = images_folder / fmt::format(".{}-{}.building", kBubblewrapImageVersion, random_hex_suffix());
  // Cleans up with an error code of its own, so a failed removal does not replace the failure
  // being reported.
  const auto abandon = [&](std::string_view detail) {
    std::error_code ignored;
    fs::remove_all(building, ignored);
    return std::unexpected(image_failure(detail));
  };
  fs::create_directory(building, error);
  if (error) return abandon(error.message());
  fs::copy_file(agent_source, building / kAgentFile, error);
  if (error) return abandon(error.message());
  ::chmod((building / kAgentFile).c_str(), 0755);
  // The digest is taken from the copy, not the source, so the manifest describes the bytes the
  // image really holds.
  const auto sha256 = file_sha256(building / kAgentFile);
  const auto agent_bytes = fs::file_size(building / kAgentFile, error);
  if (!sha256 || error) return abandon("The guest agent could not be read back.");
  const Json manifest{{"version", kBubblewrapImageVersion},
                      {"arch", kArch},
                      {"sha256", *sha256},
                      {"verified", now_timestamp()},
                      {"source", Json{{"agentSha256", file_sha256(agent_source).value_or("")},
                                      {"agent", agent_source.string()},
                                      {"systemFolders", Json::array({"/usr", "/etc (a chosen few files)"})}}}};
  // Should the manifest fail to serialise, "{}" is written, which has no version and is turned
  // down by the check below.
  if (auto written = write_file_atomically(building / "manifest.json", write_json(manifest).value_or("{}")); !written) {
    return abandon(written.error().message);
  }
  if (!image_ready(building)) return abandon("The prepared image did not verify.");
  // The image there (damaged by hand, or made from an older agent) is
  // exchanged for the new one in one step and then removed.
  if (::renameat2(AT_FDCWD, building.c_str(), AT_FDCWD, image.folder.c_str(), RENAME_EXCHANGE) == 0) {
    // After the exchange the temporary name holds the old image, so this removes the old one and
    // not the new.
    fs::remove_all(building, error);
  } else if (errno != ENOENT || ::rename(building.c_str(), image.folder.c_str()) != 0) {
    // ENOENT from the exchange means there was no image to trade with, and a plain rename is
    // tried. The errno reported is that of whichever call failed last, read before the clean-up
    // can change it.
    return abandon(system_error_text(errno));
  }
  // Checked again at its final place, so "prepared" reports what a later check would find there.
  const auto prepared = check_bubblewrap_image(images_folder);
  return Json{{"version", kBubblewrapImageVersion},
              {"prepared", prepared.ready},
              {"sha256", *sha256},
              {"sizeBytes", agent_bytes},
              {"path", prepared.folder.string()}};
}

}  // namespace

std::expected<Json, ApiError> prepare_bubblewrap_image(const fs::path& images_folder, const fs::path& agent_source) {
  if (check_bubblewrap_image(images_folder).ready) {
    return std::unexpected(api_error(409, "The sandbox image is already prepared on this computer."));
  }
  return build_image(images_folder, agent_source);
}

BubblewrapImage current_bubblewrap_image(const fs::path& images_folder, const fs::path& agent_source) {
  auto image = check_bubblewrap_image(images_folder);
  // An image that is not ready is returned as it is: a first preparation happens only through
  // prepare_bubblewrap_image.
  if (!image.ready || agent_source.empty()) return image;
  const auto installed = file_sha256(agent_source);
  // When the installed agent cannot be read there is nothing to rebuild from, so the present image
  // is kept.
  if (!installed || installed == file_sha256(image.agent)) return image;
  // A failed rebuild leaves no image: a sandbox never starts an agent that
  // no longer speaks this program's protocol.
  static_cast<void>(build_image(images_folder, agent_source));
  return check_bubblewrap_image(images_folder);
}

}  // namespace elvast::devices
