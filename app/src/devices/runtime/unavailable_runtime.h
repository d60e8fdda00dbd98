#pragma once
// The runtime of a computer that has no sandbox provider: every machine
// operation is refused with the reason its availability gives, so the store
// and its views work and say why sandboxes cannot be used.
#include <memory>

#include "devices/runtime/sandbox_runtime.h"

namespace elvast::devices {

inline constexpr std::string_view kNoSandboxRuntimeReason =
    "Sandboxes are not available on this computer: this build of Elvast has no sandbox runtime for it.";

std::shared_ptr<SandboxRuntime> make_unavailable_sandbox_runtime();

// The facts of this computer that every runtime reports under `platform`:
// `edition` (the system's name), `build` (its kernel release) and
// `memoryBytes` (total physical memory); a fact that cannot be read is null.
Json host_platform_facts();

}  // namespace elvast::devices
