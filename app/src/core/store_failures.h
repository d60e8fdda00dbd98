#pragma once
// The two answers every local store gives when the machine fails it: a file
// operation that failed is a 503, a database statement (db/db_failure.h) a 500.
#include <string_view>

#include "core/api_error.h"

namespace elvast {

// 503 "Memory on this computer could not reach its files (<system text>)."
ApiError file_failure(std::string_view system_text);

}  // namespace elvast
