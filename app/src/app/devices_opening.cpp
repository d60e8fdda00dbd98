/*
 * Opens the run store on top of the devices store, then hands the same store to App, the Corvana
 * context and a new Devices context. The profile and the Corvana store and context are looked up
 * once, so they must be in App before the call to be joined. App's fields are set only after the
 * store has opened, so a failure leaves them as they were.
 */
#include "app/devices_opening.h"

#include "app/app.h"
#include "app/workspace_status.h"
#include "corvana/api/routes/corvana_services.h"
#include "corvana/store/corvana_store.h"
#include "devices/corvana/corvana_runs.h"
#include "devices/http/devices_context.h"
#include "devices/runs/run_store.h"
#include "devices/store/devices_store.h"

namespace elvast {
namespace {

Json local_session(const LocalProfile& profile) {
  return Json{{"id", profile.id},
              {"email", nullptr},
              {"displayName", profile.display_name},
              {"local", true},
              {"workspace", {{"name", "This computer"}}}};
}

}  // namespace

std::expected<void, std::string> open_devices_runs(App& app, std::weak_ptr<App> self) {
  const auto profile = app.profile.get();
  // A missing profile or store counts as success, so the result alone does not tell whether runs
  // were opened.
  if (!profile || !app.devices_store) return {};
  devices::RunStoreLinks links;
  links.devices = app.devices_store;
  std::vector<std::filesystem::path> project_folders{app.data_folder / "work"};
  if (auto corvana = app.corvana_store) {
    links.resolve_contribution_folder = [corvana](std::string_view project_id, std::string_view contribution_id) {
      return corvana::open_contribution_folder(*corvana, project_id, contribution_id);
    };
    // Corvana's own folders replace the default "work" folder, even when there are none.
    project_folders.clear();
    for (auto& folder : corvana::corvana_work_folders(*corvana)) project_folders.push_back(folder);
  }
  auto runs = devices::open_run_store(app.data_folder, std::move(links));
  if (!runs) return std::unexpected(runs.error().message);
  app.run_store = *runs;
  // The Corvana window's run routes answer from the same store, so a run
  // started there is the same record the Devices window shows.
  if (app.corvana_services) app.corvana_services->runs = devices::corvana_runs(*runs);
  auto services = std::make_shared<DevicesServices>();
  services->project_folders = std::move(project_folders);
  services->session = local_session(*profile);
  services->devices = app.devices_store;
  // Moved only here, after App and the Corvana adapter have taken theirs from it.
  services->runs = std::move(*runs);
  // The overview's workspace tile asks the main-site tab, once App is registered.
  services->workspace_status = [self] {
    // App owns the context that keeps this callback, so a shared pointer would keep App alive for
    // good.
    auto registered = self.lock();
    return workspace_status(registered ? registered->hosted_site.get() : nullptr);
  };
  app.devices_services = std::move(services);
  return {};
}

}  // namespace elvast
