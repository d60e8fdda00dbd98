#pragma once
// What a release preview server answers: only requests addressed to its own
// loopback address, changes only from the release's own page, then the
// release's files, its runtime description, the verification page and its
// check list (verification servers only) and the data API, which answers
// only requests that carry the server's access key.
#include <string_view>

#include "delivery/runtime/release_server_records.h"

namespace elvast::delivery {

inline constexpr std::string_view kReleasePagePolicy =
    "default-src 'self' 'unsafe-inline' 'unsafe-eval' data: blob:; connect-src 'self'; img-src 'self' data: blob:; "
    "media-src 'self' data: blob:; font-src 'self' data:; frame-src 'self'; frame-ancestors 'self'; "
    "form-action 'self'; base-uri 'none'";
inline constexpr std::string_view kVerificationPagePolicy =
    "default-src 'self' 'unsafe-inline'; connect-src 'self'; frame-src 'self'; frame-ancestors 'none'";

// Never fails: every refusal is an answer.
ReleaseResponse serve_release_request(const ReleaseServerSettings& settings, const ReleaseRequest& request);

// Whether the answer is at hand without reading or writing any store: a file
// of the release already checked and kept, or a path it does not hold.
bool answered_from_kept_file(const ReleaseServerSettings& settings, const ReleaseRequest& request);

}  // namespace elvast::delivery
