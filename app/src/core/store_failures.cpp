/*
 * Wraps the caller's text in a fixed sentence with its status; the text reaches the answer word
 * for word.
 */
#include "core/store_failures.h"

#include <fmt/format.h>

namespace elvast {

ApiError file_failure(std::string_view system_text) {
  return api_error(503, fmt::format("Memory on this computer could not reach its files ({}).", system_text));
}

ApiError store_failure(std::string_view detail) {
  return api_error(500, fmt::format("Memory on this computer could not complete this ({}).", detail));
}

}  // namespace elvast
