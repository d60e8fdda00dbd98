#pragma once
// Whether an artifact may be stored, served or released: 1 to 1024 files,
// its id the digest of its manifest text, every path a release file path
// unique ignoring case and never standing where another path's folder is,
// every digest 64 lowercase hex digits, no file above 8 MiB and 64 MiB in all.
#include <expected>

#include "core/api_error.h"
#include "core/artifact.h"

namespace elvast::corvana {

// Nothing, the path rule's 400, or 409 "Release content changed or is
// unsafe. Package and verify it again.".
std::expected<void, ApiError> validate_artifact(const Artifact& artifact);

}  // namespace elvast::corvana
