#pragma once
// What chat may write into an agent's activity history: a small reference to
// an operation (its kind and the ids it concerns), never content.
#include <expected>

#include "core/api_error.h"
#include "core/json.h"

namespace elvast::chat {

// Nothing when the entry is a bounded operation reference: an object with
// only the known keys, one of the known kinds, ids in their canonical forms
// and at most 4 KiB of compact JSON. Else the 400 that says what is wrong.
std::expected<void, ApiError> check_activity_reference(const Json& entry);

}  // namespace elvast::chat
