/*
 * Passes on the message alone; the numeric code is dropped here.
 */
#include "db/db_failure.h"

#include "core/store_failures.h"

namespace elvast {

ApiError database_failure(const DbError& error) { return store_failure(error.message); }

}  // namespace elvast
