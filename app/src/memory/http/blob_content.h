#pragma once
// The bytes of a record's file as the Memory window downloads or shows
// them: byte ranges, the record revision as validator, an inline or
// attachment disposition, and a sandboxing content policy.
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/api_error.h"

namespace elvast::memory {

// The answer for the file `bytes` described by `blob` (mime, fileName) of a
// record at `revision`. `range` is the request's Range header, empty when it
// has none: one satisfiable byte range gives 206, an unsatisfiable one 416.
// Only images, video and audio a browser plays safely are shown inline, and
// never when `download` is set.
HttpResponse serve_blob_content(std::string_view range, const nlohmann::json& blob, std::string_view revision,
                                std::string_view bytes, bool download);

}  // namespace elvast::memory
