#pragma once
// A sandbox's private writable layer. While the sandbox runs its home is a
// file system of a fixed size inside it (a size-capped tmpfs), so a program
// that writes past the size gets "No space left on device" and the rest of
// the sandbox carries on. The layer's files are kept in the sandbox's folder
// on this computer between runs: they are copied in when it starts and saved
// back when it stops.
//
// The running home is reached through the sandbox's own root
// (/proc/<pid>/root) and held open while the sandbox is known. Programs of
// the sandbox may still be changing it while it is saved, so the copy walks
// it by open handles and never follows a link: a link is copied as a link,
// and a folder swapped for a link while the copy runs is refused rather than
// entered, so nothing outside the sandbox can be read into its layer.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace elvast::devices {

// The largest a sandbox's layer may be: the disk size the sandboxes are
// described with, and never more than half of this computer's memory, since
// the running layer lives in memory (and swap) until it is saved.
inline constexpr std::uint64_t kLayerLimitBytes = 8ull << 30;
std::uint64_t layer_size_for(std::uint64_t memory_bytes);

// A process inside a running sandbox, through which its own root is reached,
// and the sandbox's bwrap process (a child of this program, so its number
// cannot be taken by another process while it is not collected), which the
// inner process must still be a child of: a process number alone could have
// passed to another process, and with it another sandbox's files.
struct SandboxProcess {
  pid_t job = 0;
  pid_t inside = 0;
};

// The running home of the sandbox, opened through its own root once it has
// started. The handle keeps the home's file system, and with it the files,
// for as long as it is held, even after every process of the sandbox has
// ended (its guest powering itself off at a stop, say): its layer can then
// be saved whichever came first, the save or the end.
std::expected<UniqueFd, std::string> open_running_home(SandboxProcess sandbox, std::string_view home);

// Who the files copied into a running home belong to, when that is not this
// program's account (a sandbox of a program run as root, whose user is an
// unprivileged id of its own): they are made as that id.
struct LayerOwner {
  uid_t uid = 0;
  gid_t gid = 0;
};

// Copies the layer saved at `saved` into the running home, its files made
// the owner's. Fails with the system's words, "No space left on device" when
// the saved files no longer fit.
std::expected<void, std::string> restore_layer(const std::filesystem::path& saved, const UniqueFd& running_home,
                                               std::optional<LayerOwner> owner = std::nullopt);

// How a save treats a file that looks as it did at the last save (the same
// size and time of change): `complete` copies every file, as a stop does;
// `reusing_unchanged` shares the saved file with the new copy, as the saves
// made while the sandbox runs do, so they cost little.
enum class LayerSave { complete, reusing_unchanged };

// Saves the running home into `saved`, replacing what was kept there only
// once the whole copy is made.
std::expected<void, std::string> save_layer(const UniqueFd& running_home, const std::filesystem::path& saved,
                                            LayerSave kind);

// The bytes of the files the running home holds, and those of its saved
// copy, counted alike so that a sandbox shows the same figure running and
// stopped; nothing when the home cannot be read.
std::optional<std::uint64_t> layer_bytes(const UniqueFd& running_home);
std::optional<std::uint64_t> saved_layer_bytes(const std::filesystem::path& saved);

}  // namespace elvast::devices
