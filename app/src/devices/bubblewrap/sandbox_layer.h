#pragma once
// A sandbox's private writable layer. While the sandbox runs its home is a
// file system of a fixed size inside it (a size-capped tmpfs), so a program
// that writes past the size gets "No space left on device" and the rest of
// the sandbox carries on. The layer's files are kept in the sandbox's folder
// on this computer between runs: they are copied in when it starts and saved
// back when it stops.
//
// The running home is reached through the sandbox's own root
// (/proc/<pid>/root). Programs of the sandbox may still be changing it while
// it is saved, so the copy walks it by open handles and never follows a link:
// a link is copied as a link, and a folder swapped for a link while the copy
// runs is refused rather than entered, so nothing outside the sandbox can
// be read into its layer.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace elvast::devices {

// The largest a sandbox's layer may be: the disk size the sandboxes are
// described with, and never more than half of this computer's memory, since
// the running layer lives in memory (and swap) until it is saved.
inline constexpr std::uint64_t kLayerLimitBytes = 8ull << 30;
std::uint64_t layer_size_for(std::uint64_t memory_bytes);

// Copies the layer saved at `saved` into the running home of the sandbox
// whose process `inside` is one of. Fails with the system's words, "No
// space left on device" when the saved files no longer fit.
std::expected<void, std::string> restore_layer(const std::filesystem::path& saved, pid_t inside,
                                               std::string_view home);

// Saves the running home of the sandbox into `saved`, replacing what was
// kept there only once the whole copy is made.
std::expected<void, std::string> save_layer(pid_t inside, std::string_view home, const std::filesystem::path& saved);

// The bytes the running home uses; nothing when it cannot be read.
std::optional<std::uint64_t> running_layer_bytes(pid_t inside, std::string_view home);

}  // namespace elvast::devices
