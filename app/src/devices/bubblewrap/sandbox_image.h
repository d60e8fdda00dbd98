#pragma once
// The sandbox image every bubblewrap sandbox starts from: the guest agent
// program and a manifest with its SHA-256, under the images folder. The rest
// of what a sandbox sees is this computer's own system folders, read-only, so
// preparing needs no download. The image is built under a temporary name,
// verified, and only then renamed into place, so a cut-off preparation never
// leaves a half-made image where the check would look.
#include <expected>
#include <filesystem>

#include "core/api_error.h"
#include "core/json.h"

namespace elvast::devices {

struct BubblewrapImage {
  std::filesystem::path folder;  // images/bubblewrap-0.1.0, also when absent
  std::filesystem::path agent;   // the guest agent inside it
  bool ready = false;
};

// Ready only when manifest.json names this version and arch, was verified,
// and its lower-case sha256 is the digest of the guest agent. Never fails.
BubblewrapImage check_bubblewrap_image(const std::filesystem::path& images_folder);

// Prepares the image from the guest agent program at `agent_source`:
// 409 "The sandbox image is already prepared on this computer." when it is;
// 503 "The sandbox operation failed: {}" when it cannot be made. Answers
// {version, prepared, sha256, sizeBytes, path}.
std::expected<Json, ApiError> prepare_bubblewrap_image(const std::filesystem::path& images_folder,
                                                       const std::filesystem::path& agent_source);

// The image, rebuilt first when it is prepared but its guest agent is not the
// one installed at `agent_source` any more (this program was updated), so a
// sandbox always runs the agent that speaks this program's protocol. Not
// ready when the rebuild failed.
BubblewrapImage current_bubblewrap_image(const std::filesystem::path& images_folder,
                                         const std::filesystem::path& agent_source);

}  // namespace elvast::devices
