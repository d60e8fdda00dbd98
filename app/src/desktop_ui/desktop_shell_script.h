#pragma once
// The script that tab web views of the beta edition run in the website's
// pages, main frame only: "window.__elvastBetaOptions = " and the options
// {"css": the desktop style sheet, "desktop": true} as compact JSON, ";\n",
// then the desktop shell script, which publishes window.__elvastBeta with
// update(status), carry(request) and dispose().
#include <string>

namespace elvast {

std::string desktop_shell_init_script();

}  // namespace elvast
