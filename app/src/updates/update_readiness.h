#pragma once
// The gate before an install: nothing that would be lost may be running or
// unsaved when the program is replaced. The checks run in a fixed order and
// the first refusal wins; every refusal also puts the status back to the
// offer with the sentence as its error.
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"
#include "updates/update_manager.h"

namespace elvast {

// What a page says about unsaved work: nothing, unsaved work, or a sentence
// when it could not tell.
struct WorkAnswer {
  enum class Kind { nothing, unsaved, unknown };
  Kind kind = Kind::nothing;
  std::string sentence;  // unknown only
};

// The questions the check asks, each blocking until it has its answer. A
// question left empty belongs to a part this build does not have, and its
// check passes (a missing main-site question counts as no main-site tab).
struct ReadinessProbes {
  // The background runner's heartbeat is less than 16 seconds old.
  std::function<bool()> runner_alive;
  bool browser_enabled = false;
  // No main-site tab is needed: the browser is on, or the run is an automation.
  bool main_tab_optional = false;
  // The shell pages' readiness(): their answer, or a failure with a sentence
  // (refused) or without one (passes).
  std::function<std::expected<Json, std::optional<std::string>>()> shell_readiness;
  std::function<WorkAnswer()> local_tabs_busy;
  // Asks the main-site tabs; with none open it answers by `main_tab_optional`.
  std::function<WorkAnswer(bool no_tab_needed)> main_tab_unsaved;
};

// Ready, or the refusal sentence (already in the status).
std::expected<void, std::string> check_update_readiness(const UpdateManager& manager, const ReadinessProbes& probes);

}  // namespace elvast
