#include "main/automation_run.h"

#include <fmt/format.h>

#include "core/atomic_file.h"

namespace elvast {
namespace {

// What the update service reports about its feed: configured when a feed is
// set, and in test mode when the fixture's certificate goes with it.
Json update_feed_info(const App& app) {
  const bool configured = app.update_feed.has_value();
  return Json{{"configured", configured}, {"fixture", configured && app.fixture_certificate.has_value()}};
}

Json about(const AppIdentity& identity, const App& app) {
  return Json{{"edition", app.edition},
              {"fixture", app.fixture_mode},
              {"productName", identity.product_name.empty() ? std::string("Elvast") : identity.product_name},
              {"settings", app.settings.with([](const Settings& settings) { return settings_to_json(settings); })},
              {"updates", update_feed_info(app)},
              {"version", identity.version}};
}

AutomationOutcome perform(const AppIdentity& identity, std::string_view action, const App& app) {
  if (action == "about") return about(identity, app);
  // The update actions and the Games actions arrive with their subsystems;
  // until then no other word names an action.
  return std::unexpected(fmt::format("Unknown action {}.", action));
}

}  // namespace

void write_report_file(const std::optional<std::filesystem::path>& report, const AutomationOutcome& outcome) {
  if (!report) return;
  const Json document = outcome ? Json{{"ok", true}, {"result", *outcome}} : Json{{"error", outcome.error()}, {"ok", false}};
  (void)write_file_atomically(*report, document.dump(2) + "\n");
}

int run_automation(const AppIdentity& identity, std::string_view action,
                   const std::expected<std::shared_ptr<App>, std::string>& built, const StartOptions& options) {
  const AutomationOutcome outcome =
      built ? perform(identity, action, **built) : AutomationOutcome(std::unexpected(built.error()));
  write_report_file(options.report_file, outcome);
  return outcome ? 0 : 1;
}

}  // namespace elvast
