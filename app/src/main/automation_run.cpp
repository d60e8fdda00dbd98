/*
 * Runs one command-line action against a built App and turns its result into a report and an exit
 * code. The public run_automation hands the word to perform, which picks an update or description
 * helper here or passes it on to Games. Helpers return either a JSON value or an error sentence,
 * and write_report_file wraps both in the same envelope. The immediate install also writes a
 * report of its own midway, because the process may not return from it.
 */
#include "main/automation_run.h"

#include <fmt/format.h>

#include "app/app_info.h"
#include "core/atomic_file.h"
#include "core/try.h"
#include "main/update_wiring.h"
#include "platform/program_update.h"
#include "updates/update_check.h"
#include "games/lib/automation.h"

namespace elvast {
namespace {

Json about(const AppIdentity& identity, const App& app) {
  return Json{{"edition", app.updates.edition()},
              {"fixture", app.fixture_mode},
              {"productName", identity.product_name.empty() ? std::string("Elvast") : identity.product_name},
              {"settings", app.settings.with([](const Settings& settings) { return settings_to_json(settings); })},
              {"updates", update_feed_info(app.updates.config())},
              {"version", identity.version}};
}

template <typename T>
Json value_or_null(const std::optional<T>& value) {
  // Keeps the key in the report with null when there is no value, so a script can tell "not known"
  // from a misspelt key.
  return value ? Json(*value) : Json(nullptr);
}

AutomationOutcome check_update(const AppIdentity& identity, const App& app) {
  auto found = check_for_update(app.updates);
  if (!found) return std::unexpected(found.error());
  // The outer result says whether the check worked, the inner optional whether it found a release.
  // With nothing found, a 0.4.1 build reports available false and current "0.4.1", without version
  // or notes.
  Json result{{"available", found->has_value()}, {"current", identity.version}, {"edition", app.updates.edition()}};
  if (*found) {
    result["version"] = (*found)->version;
    result["notes"] = value_or_null((*found)->notes);
  }
  return result;
}

// Downloads, verifies and walks the install through every phase without
// replacing anything.
AutomationOutcome prepare_update(App& app) {
  auto update = download_update(app.updates, std::nullopt);
  if (!update) return std::unexpected(update.error());
  // The confirming phase is set between download and apply, so the apply step starts from there as
  // it walks the phases.
  set_update_confirming(app.updates);
  if (auto applied = apply_update(app.updates, *update, update_install_services(app, nullptr, nullptr), false); !applied) {
    return std::unexpected(applied.error());
  }
  const UpdateStatus status = update_status_snapshot(app.updates);
  // Reached only after both the download and the apply succeeded, which is why verified can be a
  // plain true. The other values come from the snapshot taken after the apply.
  return Json{{"bytes", value_or_null(status.total)},
              {"rehearsed", status.rehearsed},
              {"verified", true},
              {"version", value_or_null(status.version)}};
}

// Downloads and installs at once: no readiness check and no phase change.
// The report is written before the install, which normally ends the program.
AutomationOutcome install_update_now(App& app, const StartOptions& options) {
  auto update = download_update(app.updates, std::nullopt);
  if (!update) return std::unexpected(update.error());
  const std::string& version = update->release.version;
  // Goes out in the success envelope. If the install does return, run_automation writes the file
  // again, with either the installed version or the error replacing this text.
  write_report_file(options.report_file, Json{{"installing", true}, {"verified", true}, {"version", version}});
  auto installed = install_program_update(update->bytes, windowed_arguments(options));
  if (!installed) return std::unexpected(installed.error());
  return Json{{"installed", version}};
}

AutomationOutcome perform(const AppIdentity& identity, std::string_view action, App& app, const StartOptions& options) {
  // Words are matched exactly, including case, so "About" would go on to Games.
  if (action == "about") return about(identity, app);
  if (action == "app-update-check") return check_update(identity, app);
  if (action == "app-update-prepare") return prepare_update(app);
  if (action == "app-update-install") return install_update_now(app, options);
  // Every other word is a Games action (an unknown one included).
  const AutomationOptions games_options{std::nullopt, options.account_id, options.screenshot_file};
  // Calls the Games overload, chosen by its argument types; it is not a recursion into the
  // function below.
  return run_automation(*app.games, action, games_options);
}

}  // namespace

void write_report_file(const std::optional<std::filesystem::path>& report, const AutomationOutcome& outcome) {
  if (!report) return;
  const Json document = outcome ? Json{{"ok", true}, {"result", *outcome}} : Json{{"error", outcome.error()}, {"ok", false}};
  // A failed write does not alter the exit code, which run_automation takes from the outcome
  // alone.
  ignore_failure(write_file_atomically(*report, document.dump(2) + "\n"),
                 "a driving script reads a missing report as a failed run");
}

int run_automation(const AppIdentity& identity, std::string_view action,
                   const std::expected<std::shared_ptr<App>, std::string>& built, const StartOptions& options) {
  const AutomationOutcome outcome =
      built ? perform(identity, action, **built, options) : AutomationOutcome(std::unexpected(built.error()));
  // A failed build takes the same path as a failed action: its sentence is reported and the exit
  // code is 1.
  write_report_file(options.report_file, outcome);
  return outcome ? 0 : 1;
}

}  // namespace elvast
