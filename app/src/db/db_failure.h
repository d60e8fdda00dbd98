#pragma once
#include <expected>
#include <type_traits>
#include <utility>

#include "core/api_error.h"
#include "db/db_error.h"

namespace elvast {

// store_failure (core/store_failures.h) with the database's own text.
ApiError database_failure(const DbError& error);

// A database result with its failure turned into that 500.
template <class T>
std::expected<T, ApiError> or_database_failure(DbResult<T> result) {
  if (!result) return std::unexpected(database_failure(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace elvast
