/*
 * Decides whether an install may go ahead by putting the probes' questions in turn: runner, shell
 * pages, local tabs, main-site tab. Each helper turns an answer into an optional sentence, where
 * an empty optional means no objection, and the first sentence stops the questions. It then goes
 * both into the manager's status and back to the caller.
 */
#include "updates/update_readiness.h"

#include <fmt/format.h>

namespace elvast {
namespace {

constexpr std::string_view kRunnerAlive =
    "A development job is still using this version of Elvast. Let it finish or stop it, then retry the update after "
    "the runner exits.";
constexpr std::string_view kTabsNotSaved = "The browser is still saving its tabs.";
constexpr std::string_view kLocalTabBusy =
    "A local tab has unfinished work or an operation in progress. Finish it before updating.";
constexpr std::string_view kMainTabUnsaved =
    "Elvast was not updated: the Elvast tab holds unsaved work (an unsent message, or edits still saving). Send or "
    "save it, or discard it, then update again.";
constexpr std::string_view kMainTabClosed = "The Elvast tab is closed.";

std::string not_updated(std::string_view sentence) { return fmt::format("Elvast was not updated: {}", sentence); }

// A refusal of the shell's answer, or none when it is ready (only the JSON
// value true counts).
std::optional<std::string> shell_refusal(const ReadinessProbes& probes) {
  if (!probes.browser_enabled || !probes.shell_readiness) return std::nullopt;
  const auto answer = probes.shell_readiness();
  // A failure without a sentence passes, so a shell that fails silently does not hold up the
  // update.
  if (!answer) return answer.error() ? std::optional(not_updated(*answer.error())) : std::nullopt;
  if (answer->is_object()) {
    const auto ready = answer->find("ready");
    // The type is tested before `get<bool>()`, which throws on another type. An answer of "yes"
    // therefore falls through to the reason, and without one to the default sentence.
    if (ready != answer->end() && ready->is_boolean() && ready->get<bool>()) return std::nullopt;
    const auto reason = answer->find("reason");
    if (reason != answer->end() && reason->is_string()) return not_updated(reason->get<std::string>());
  }
  return not_updated(kTabsNotSaved);
}

std::optional<std::string> local_tabs_refusal(const ReadinessProbes& probes) {
  if (!probes.browser_enabled || !probes.local_tabs_busy) return std::nullopt;
  const WorkAnswer answer = probes.local_tabs_busy();
  switch (answer.kind) {
    case WorkAnswer::Kind::nothing: return std::nullopt;
    case WorkAnswer::Kind::unsaved: return not_updated(kLocalTabBusy);
    case WorkAnswer::Kind::unknown: return not_updated(answer.sentence);
  }
  return std::nullopt;
}

// Unlike the two checks above, this one does not look at `browser_enabled`, so it also runs with
// the browser off.
std::optional<std::string> main_tab_refusal(const ReadinessProbes& probes) {
  // Starts as `nothing`: without a probe, an optional tab passes and a required one is refused as
  // closed.
  WorkAnswer answer;
  if (probes.main_tab_unsaved) {
    answer = probes.main_tab_unsaved(probes.main_tab_optional);
  } else if (!probes.main_tab_optional) {
    answer = {WorkAnswer::Kind::unknown, std::string(kMainTabClosed)};
  }
  switch (answer.kind) {
    case WorkAnswer::Kind::nothing: return std::nullopt;
    case WorkAnswer::Kind::unsaved: return std::string(kMainTabUnsaved);
    case WorkAnswer::Kind::unknown:
      return fmt::format("Elvast was not updated: {} Open Elvast in its tab and let it load, then update again.",
                         answer.sentence);
  }
  return std::nullopt;
}

std::optional<std::string> first_refusal(const ReadinessProbes& probes) {
  // This sentence goes out as it stands, without the "Elvast was not updated" opening that the
  // other refusals carry.
  if (probes.runner_alive && probes.runner_alive()) return std::string(kRunnerAlive);
  if (auto refusal = shell_refusal(probes)) return refusal;
  if (auto refusal = local_tabs_refusal(probes)) return refusal;
  return main_tab_refusal(probes);
}

}  // namespace

std::expected<void, std::string> check_update_readiness(const UpdateManager& manager, const ReadinessProbes& probes) {
  auto refusal = first_refusal(probes);
  if (!refusal) return {};
  // The status must get the sentence before the next line moves it out of `refusal`.
  reset_update_with_error(manager, *refusal);
  return std::unexpected(std::move(*refusal));
}

}  // namespace elvast
