#include "db/db_failure.h"

#include <fmt/format.h>

namespace elvast {

ApiError database_failure(const DbError& error) {
  return api_error(500, fmt::format("Memory on this computer could not complete this ({}).", error.message));
}

}  // namespace elvast
