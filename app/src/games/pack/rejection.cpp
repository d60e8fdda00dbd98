/*
 * Maps a rejection to its kind name, to a sentence for the person and to JSON, which reuses the
 * kind name.
 */
#include "games/pack/rejection.h"

#include <fmt/format.h>

namespace elvast {

std::string_view rejection_kind_name(RejectionKind kind) {
  switch (kind) {
    case RejectionKind::signature:
      return "signature";
    case RejectionKind::incompatible:
      return "incompatible";
    case RejectionKind::corrupt:
      return "corrupt";
    case RejectionKind::failed_to_start:
      return "failed-to-start";
    // Leaves the switch for the shared return below; with no `default`, compilers can warn when a
    // new kind is not handled.
    case RejectionKind::unavailable:
      break;
  }
  return "unavailable";
}

// Four kinds add the final full stop themselves, so their details must be fragments without one;
// an `unavailable` detail must be a complete sentence.
std::string rejection_text(const Rejection& rejection) {
  switch (rejection.kind) {
    case RejectionKind::signature:
      return fmt::format("The signature did not verify: {}.", rejection.detail);
    case RejectionKind::incompatible:
      return fmt::format("This pack does not fit this player: {}.", rejection.detail);
    case RejectionKind::corrupt:
      return fmt::format("The download is damaged: {}.", rejection.detail);
    case RejectionKind::failed_to_start:
      return fmt::format("The pack did not start: {}.", rejection.detail);
    case RejectionKind::unavailable:
      break;
  }
  return rejection.detail;
}

Json rejection_json(const Rejection& rejection) {
  return Json{{"detail", rejection.detail}, {"kind", rejection_kind_name(rejection.kind)}};
}

}  // namespace elvast
