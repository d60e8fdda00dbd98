/*
 * Turns the guest's error word into an HTTP status and a sentence for the person, by a scan of a
 * fixed table with a general 503 as the fallback.
 */
#include "devices/runtime/guest_errors.h"

#include <array>

namespace elvast::devices {
namespace {

struct GuestError {
  std::string_view word;
  std::uint16_t status;
  std::string_view message;
};

// The size must match the rows: too many do not compile, while too few leave entries with an empty
// word and status 0, which an empty word would then match instead of reaching the 503.
constexpr std::array<GuestError, 10> kGuestErrors{{
    {"isdir", 409, "That path is a folder, not a file."},
    {"limit", 409, "This sandbox already has its maximum number of terminal sessions."},
    {"notdir", 400, "That path is not a folder in this sandbox."},
    {"exists", 409, "Something with that name already exists in this sandbox."},
    {"denied", 403, "That path cannot be opened from the file browser."},
    {"nospace", 507, "The sandbox filesystem is full."},
    {"invalid", 400, "That path is not supported in this sandbox."},
    {"notfound", 404, "That file is no longer in this sandbox."},
    {"notempty", 409, "That folder is not empty."},
    {"toolarge", 413, "That file is larger than this release can transfer."},
}};

}  // namespace

ApiError sandbox_file_error_message(std::string_view word) {
  for (const auto& error : kGuestErrors) {
    if (error.word == word) return api_error(error.status, error.message);
  }
  return api_error(503, "The sandbox could not complete that file operation.");
}

}  // namespace elvast::devices
