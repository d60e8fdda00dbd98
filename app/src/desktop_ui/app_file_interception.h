#pragma once
// In the beta edition the website's pages in tab web views load the built-in
// applications from versioned paths on the website's own origin; each tab
// web view gets an interceptor that answers those requests from the copies
// this program carries, so the website runs the versions the program ships.
// A request the table does not hold goes to the network unchanged.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "desktop_ui/app_files.h"
#include "shell/window_shell.h"

namespace elvast {

// The desktop UI status of an installation: {"bundled": true, "paths": the
// versioned paths in table order}, or {"bundled": false, "error": the failure}.
Json app_files_status(const shell::Status& outcome, std::span<const EmbeddedAppFile> versioned);

// The embedded file for a request on the website's origin, whatever its
// method, page or headers: status 200 with the no-store headers. None lets
// the request go to the network.
std::optional<HttpResponse> answer_app_file_request(std::span<const EmbeddedAppFile> versioned,
                                                    std::string_view website_origin,
                                                    const shell::SchemeRequest& request);

// Installs the interceptor in the tab's web view for the website's origin
// (copied now, so a later change of the website does not reach this tab)
// and hands the status value of the outcome to `record`, once.
void intercept_app_files(shell::WindowShell& shell, const std::string& tab, std::string website_origin,
                         std::function<void(Json status)> record,
                         std::span<const EmbeddedAppFile> versioned = builtin_app_files().versioned);

}  // namespace elvast
