/*
 * Pairs an errno value with the generic category's text for it.
 */
#include "core/io_error.h"

#include <system_error>

namespace elvast {

IoError io_error_from_errno(int code) { return IoError{code, std::generic_category().message(code)}; }

}  // namespace elvast
