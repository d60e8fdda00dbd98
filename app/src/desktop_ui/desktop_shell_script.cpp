/*
 * Joins the embedded style sheet and shell script into one text, assigning the options first so
 * that they exist when the script runs.
 */
#include "desktop_ui/desktop_shell_script.h"

#include "config/embedded_files.h"
#include "core/json.h"

namespace elvast {
namespace embedded {
const EmbeddedFileTable& desktop_shell_files();
}

namespace {

std::string_view embedded_text(std::string_view path) {
  const EmbeddedFile* file = embedded::desktop_shell_files().find(path);
  // A file that is not found gives an empty text, not a failure.
  return file ? file->data : std::string_view();
}

}  // namespace

std::string desktop_shell_init_script() {
  const Json options = {{"css", std::string(embedded_text("/desktop-shell.css"))}, {"desktop", true}};
  std::string script = "window.__elvastBetaOptions = ";
  script += options.dump();
  script += ";\n";
  script += embedded_text("/desktop-shell.js");
  return script;
}

}  // namespace elvast
