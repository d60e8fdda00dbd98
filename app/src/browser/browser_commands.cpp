/*
 * Connects the shell window's commands to the functions that carry them out. plug_browser_commands
 * fills the CommandBodies with lambdas that pass on the arguments and, where needed, the calling
 * page's context; they share one AppHandle and one environment. Most checks are left to the called
 * functions, while the project and unsaved-work commands decide a little here first.
 */
#include "browser/browser_commands.h"

#include <memory>

#include "browser/browser_actions.h"
#include "browser/browser_state.h"
#include "browser/browser_windows.h"
#include "browser/desktop_project.h"
#include "browser/shell_view_commands.h"
#include "browser/tab_questions.h"
#include "browser/workspace_commands.h"
#include "commands/tab_labels.h"
#include "core/url.h"
#include "popup/popup_windows.h"

namespace elvast::browser {

void plug_browser_commands(CommandBodies& bodies, AppHandle& handle, WindowEnvironment environment) {
  // The lambdas keep this pointer, so the AppHandle must outlive the bodies.
  AppHandle* h = &handle;
  // One constant copy shared by the lambdas that need it; it lives until the last of them is gone,
  // whatever becomes of the caller's environment.
  auto env = std::make_shared<const WindowEnvironment>(std::move(environment));
  bodies.browser_tab = [h, env](const CommandContext& c, const BrowserTabArgs& a) {
    return run_browser_action(*h, *env, c, a);
  };
  bodies.browser_state = [h](const CommandContext& c, const BrowserStateArgs& a) { return run_browser_state(*h, c, a); };
  bodies.desktop_window = [h, env](const CommandContext& c, const DesktopWindowArgs& a) {
    return run_desktop_window(*h, *env, c, a);
  };
  bodies.chrome_popup = [h](const CommandContext& c, const ChromePopupArgs& a) { return popup::open_popup(*h, c, a); };
  bodies.popup_event = [h](const CommandContext& c, const PopupEventArgs& a) { return popup::run_popup_event(*h, c, a); };
  bodies.set_modal = [h](const CommandContext& c, const SetModalArgs& a) { return run_set_modal(*h, c, a); };
  bodies.sign_out = [h, env](const CommandContext&) { return run_sign_out(*h, *env); };
  bodies.desktop_profile = [h](const CommandContext&) { return run_desktop_profile(*h); };
  bodies.desktop_settings = [h](const CommandContext&, const DesktopSettingsArgs& a) {
    return run_desktop_settings(*h, a);
  };
  bodies.desktop_project = [h](const CommandContext& c, const DesktopProjectArgs& a) -> CommandAnswer {
    // Needs only the calling window, so it is answered before the app is looked up.
    if (a.action == "choose") return choose_project_folder(c.shell, c.window_label);
    auto app = h->app();
    if (!app) return std::unexpected(std::string("Unknown project action."));
    return run_desktop_project(app->data_folder, a);
  };
  bodies.workspace_index = [h](const CommandContext&, const WorkspaceIndexArgs& a) { return run_workspace_index(*h, a); };
  bodies.workspace_feed = [h](const CommandContext&, const WorkspaceFeedArgs& a) { return run_workspace_feed(*h, a); };
  bodies.workspace_search = [h](const CommandContext&, const WorkspaceSearchArgs& a) {
    return run_workspace_search(*h, a);
  };
  bodies.workspace_work = [h, env](const CommandContext& c, const WorkspaceWorkArgs& a) -> CommandAnswer {
    // Checked here because check_workspace_work is not given the calling page.
    if (!window_of_shell_label(c.webview_label)) {
      return std::unexpected(std::string("Only the browser's own page may ask this."));
    }
    // An address that does not parse is passed on as "null", the text browsers use for an opaque
    // origin, and the tabs are still asked.
    auto site = parse_url(env->website_address);
    return check_workspace_work(*h, site ? site->origin() : std::string("null"), a.tab);
  };
}

}  // namespace elvast::browser
