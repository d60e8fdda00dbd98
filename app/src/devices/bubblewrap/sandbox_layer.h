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
// the sandbox may still be changing it while it is saved: the copy
// (layer_copy.h) holds out against them.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "devices/bubblewrap/layer_copy.h"
#include "devices/runtime/sandbox_runtime.h"
#include "platform/unique_fd.h"

namespace elvast::devices {

// The largest a sandbox's layer may be: the disk size the sandboxes are
// described with, and never more than half of this computer's memory, since
// the running layer lives in memory (and swap) until it is saved.
inline constexpr std::uint64_t kLayerLimitBytes = 8ull << 30;
std::uint64_t layer_size_for(std::uint64_t memory_bytes);

// The size of a sandbox's /tmp, which is never saved and lives in the
// sandbox's memory: a quarter of that memory (512 MiB of 2,048), and never
// more than a quarter of its layer.
std::uint64_t temporary_size_for(std::uint64_t layer_bytes);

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

// What a save kept: the bytes of its files, and how many entries it left
// out (folders nested too deeply, files no one may read) and why the first was.
struct LayerSaved {
  std::uint64_t bytes = 0;
  std::uint64_t left_out = 0;
  std::string left_out_reason;
};

// Saves the running home into `saved`, replacing what was kept there only
// once the whole copy is made (layer_copy.h says how it holds out against
// what the sandbox makes). It fails, keeping the last save, when its files
// take more than `layer_bytes`, or more of this computer's disk than it can
// spare, or when writing fails; the failure says which.
std::expected<LayerSaved, std::string> save_layer(const UniqueFd& running_home, const std::filesystem::path& saved,
                                                  LayerSave kind, std::uint64_t layer_bytes);

// The room the files of the running home take, and those of its saved copy,
// counted alike so that a sandbox shows the same figure running and
// stopped; nothing when the home cannot be read.
std::optional<std::uint64_t> layer_bytes(const UniqueFd& running_home);
std::optional<std::uint64_t> saved_layer_bytes(const std::filesystem::path& saved);

}  // namespace elvast::devices
