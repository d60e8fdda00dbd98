#pragma once
// An agent starts real work only by ending its reply with one fenced
// ```elvast-work block; the block is cut out of what the person sees and
// becomes a proposal the person is asked about before anything starts.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace elvast::chat {

struct ParsedReply {
  std::string text;               // what the person sees
  std::optional<Json> proposal;   // {kind, name, request, project?}
};

// Only the last complete block counts; it is removed whether or not it makes
// a proposal. Never fails.
ParsedReply parse_work_block(std::string_view reply);

}  // namespace elvast::chat
