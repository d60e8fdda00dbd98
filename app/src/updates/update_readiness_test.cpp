/*
 * Runs the readiness check over a table of cases, each on a fresh manager and a fresh set of
 * probes. A case changes probes that would otherwise pass and names the exact refusal it expects,
 * or none. The loop then compares that sentence with both the returned error and the manager's
 * status, so a change of wording in the check has to be made here too.
 */
#include "updates/update_readiness.h"

#include <gtest/gtest.h>

namespace elvast {
namespace {

using Shell = std::expected<Json, std::optional<std::string>>;

// The starting point of each case: the browser is on and no probe objects, so a refusal can come
// only from what the case arranges.
ReadinessProbes browser_probes() {
  ReadinessProbes probes;
  probes.browser_enabled = true;
  probes.main_tab_optional = true;
  probes.runner_alive = [] { return false; };
  probes.shell_readiness = [] { return Shell(Json{{"ready", true}}); };
  probes.local_tabs_busy = [] { return WorkAnswer{}; };
  probes.main_tab_unsaved = [](bool) { return WorkAnswer{}; };
  return probes;
}

struct Case {
  const char* name;
  std::function<void(ReadinessProbes&)> arrange;
  // Empty when the check is expected to pass.
  std::optional<std::string> refusal;
};

TEST(UpdateReadinessTest, FirstRefusalWinsAndStandsInTheStatus) {
  // The leading space joins this advice to the page's own sentence; only the main tab's `unknown`
  // answers and the closed tab get it.
  const std::string open_tab = " Open Elvast in its tab and let it load, then update again.";
  const Case cases[] = {
      {"all clear", [](ReadinessProbes&) {}, std::nullopt},
      {"runner alive",
       [](ReadinessProbes& p) {
         p.runner_alive = [] { return true; };
         // The runner's refusal must end the check first; if the shell is asked all the same, this
         // probe fails the test.
         p.shell_readiness = [] { ADD_FAILURE() << "no page may be asked"; return Shell(Json(nullptr)); };
       },
       "A development job is still using this version of Elvast. Let it finish or stop it, then retry the update "
       "after the runner exits."},
      {"shell not ready", [](ReadinessProbes& p) { p.shell_readiness = [] { return Shell(Json{{"ready", false}}); }; },
       "Elvast was not updated: The browser is still saving its tabs."},
      {"shell says yes in words",
       [](ReadinessProbes& p) { p.shell_readiness = [] { return Shell(Json{{"ready", "yes"}}); }; },
       "Elvast was not updated: The browser is still saving its tabs."},
      {"shell gives a reason",
       [](ReadinessProbes& p) {
         p.shell_readiness = [] { return Shell(Json{{"ready", false}, {"reason", "A file is saving."}}); };
       },
       "Elvast was not updated: A file is saving."},
      {"shell not asked",
       [](ReadinessProbes& p) { p.shell_readiness = [] { return Shell(std::unexpected("The browser did not answer.")); }; },
       "Elvast was not updated: The browser did not answer."},
      {"shell task failed silently",
       [](ReadinessProbes& p) { p.shell_readiness = [] { return Shell(std::unexpected(std::nullopt)); }; },
       std::nullopt},
      {"local tab busy",
       [](ReadinessProbes& p) { p.local_tabs_busy = [] { return WorkAnswer{WorkAnswer::Kind::unsaved, ""}; }; },
       "Elvast was not updated: A local tab has unfinished work or an operation in progress. Finish it before "
       "updating."},
      {"local tab loading",
       [](ReadinessProbes& p) {
         // For a local tab the sentence gets the opening words only, with no advice after it.
         p.local_tabs_busy = [] { return WorkAnswer{WorkAnswer::Kind::unknown, "Memory on this computer is still loading."}; };
       },
       "Elvast was not updated: Memory on this computer is still loading."},
      {"main tab unsaved",
       [](ReadinessProbes& p) { p.main_tab_unsaved = [](bool) { return WorkAnswer{WorkAnswer::Kind::unsaved, ""}; }; },
       "Elvast was not updated: the Elvast tab holds unsaved work (an unsent message, or edits still saving). Send or "
       "save it, or discard it, then update again."},
      {"main tab loading",
       [](ReadinessProbes& p) {
         p.main_tab_unsaved = [](bool) { return WorkAnswer{WorkAnswer::Kind::unknown, "The Elvast tab is still loading."}; };
       },
       "Elvast was not updated: The Elvast tab is still loading." + open_tab},
      {"stable edition without a main tab",
       [](ReadinessProbes& p) {
         // Fresh probes drop the passing answers: the browser is off, no main tab question is set
         // and the tab is required, which leads to the "closed" sentence.
         p = ReadinessProbes{};
         p.shell_readiness = [] { ADD_FAILURE() << "the browser checks are skipped"; return Shell(Json(nullptr)); };
       },
       "Elvast was not updated: The Elvast tab is closed." + open_tab},
      {"automation without a main tab",
       [](ReadinessProbes& p) {
         p = ReadinessProbes{};
         // The only difference from the case before, and enough to turn the refusal into a pass.
         p.main_tab_optional = true;
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto manager = create_update_manager({}, "beta", "0.4.1", {});
    // Starts a download and asks to cancel it, so that a refusal has something to undo: the phase
    // must go back to `available` and `cancelling` must be false. From an idle manager the flag
    // check would prove little.
    begin_update_download(manager);
    request_update_cancel(manager);
    ReadinessProbes probes = browser_probes();
    c.arrange(probes);
    const auto ready = check_update_readiness(manager, probes);
    const auto status = manager.snapshot();
    if (!c.refusal) {
      // The message is built only when the expectation fails, so `error()` is read only when there
      // is one.
      EXPECT_TRUE(ready) << c.name << ": " << ready.error();
      // A passing check leaves the phase alone; moving on to the install is not its task.
      EXPECT_EQ(status.phase, UpdatePhase::downloading) << c.name;
      continue;
    }
    // An ASSERT, because `error()` may not be read on a ready result. A failure here ends the
    // whole test, so later cases do not run.
    ASSERT_FALSE(ready) << c.name;
    EXPECT_EQ(ready.error(), *c.refusal) << c.name;
    EXPECT_EQ(status.phase, UpdatePhase::available) << c.name;
    EXPECT_EQ(status.error, *c.refusal) << c.name;
    EXPECT_FALSE(status.cancelling) << c.name;
  }
}

}  // namespace
}  // namespace elvast
