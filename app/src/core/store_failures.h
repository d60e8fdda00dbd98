#pragma once
// The two answers every local store gives when the machine fails it: a file
// operation that failed is a 503, a database statement (db/db_failure.h) or a
// stored row the store cannot use a 500. Every store of the program, not only
// Memory's, answers with these same sentences, so a person meets one wording
// whichever part of the workspace failed.
#include <string_view>

#include "core/api_error.h"

namespace elvast {

// 503 "Memory on this computer could not reach its files (<system text>)."
ApiError file_failure(std::string_view system_text);

// 500 "Memory on this computer could not complete this (<detail>)."
ApiError store_failure(std::string_view detail);

}  // namespace elvast
