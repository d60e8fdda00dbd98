#pragma once
// The confinement kept by bubblewrap, for kernels whose Landlock cannot hold
// it: the command runs in user, mount, process, IPC and host-name namespaces
// of its own, with no capabilities and no way to make another user
// namespace, over an empty root that shows the system's folders and the
// readable places read-only, the writable places as they are, a private /tmp
// and /dev, and nothing else (the home is absent but for what the lists
// name). The network is the computer's own.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/confinement.h"
#include "platform/prepared_command.h"

namespace elvast {

// The bwrap program in its fixed places; none when it is not installed.
std::optional<std::filesystem::path> find_bubblewrap();

// Whether bubblewrap makes its namespaces here: a trial with nothing but the
// system's folders in view.
bool bubblewrap_confines();

// The command rewritten to run under `bubblewrap` inside the confinement;
// `filter`, when valid, is handed to bwrap as its system-call filter. Fails
// when a place cannot be resolved.
std::expected<PreparedCommand, std::string> confine_in_bubblewrap(PreparedCommand command,
                                                                  const Confinement& confinement,
                                                                  const std::filesystem::path& bubblewrap,
                                                                  UniqueFd filter);

}  // namespace elvast
