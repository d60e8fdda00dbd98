/*
 * Picks the sentence a person reads for an updater failure by its kind. Three kinds have a fixed
 * sentence and drop the updater's own description; the others include it.
 */
#include "updates/updater_error.h"

#include <fmt/format.h>

namespace elvast {

std::string update_error_message(const UpdaterError& error) {
  using Kind = UpdaterError::Kind;
  switch (error.kind) {
    case Kind::no_release: return "The update feed names no release for this computer.";
    case Kind::timed_out: return "The update download took too long. Check the connection, then try again.";
    case Kind::not_connected: return "Elvast could not reach the update service. Check the connection, then try again.";
    case Kind::http: return fmt::format("The update download did not finish. Try again. ({})", error.message);
    case Kind::transfer:
      // A message of "status 503" would end the sentence as "then try again. (status 503)".
      return fmt::format("Elvast could not reach the update service. Check the connection, then try again. ({})",
                         error.message);
    case Kind::signature:
      return fmt::format(
          "The downloaded installer is not signed for this version of Elvast and was not installed. ({})",
          error.message);
    // Leaves for the return below the switch, which also covers a value outside the enumeration.
    case Kind::other: break;
  }
  return fmt::format("The update could not be prepared: {}", error.message);
}

}  // namespace elvast
