#pragma once
// The shell's own front end (the chrome page, the popup page and the panels
// they include), served from the compressed table built into the executable.
#include <expected>
#include <string>
#include <string_view>

#include "config/embedded_files.h"
#include "core/api_error.h"
#include "shell/window_shell.h"

namespace elvast {

// The shell files of this build: every file of ui/, brotli-compressed, with
// the hash sources of its scripts.
const EmbeddedFileTable& shell_file_table();

// The page's security policy: `policy` with the page's script hashes appended
// to its script-src directive (which is made to hold 'self').
std::string page_security_policy(std::string_view policy, const std::vector<std::string_view>& hashes);

// Answers a request for `path` of the shell's origin: the file, or failing
// that the path with ".html", the path's "index.html", and at last the chrome
// page itself; an HTML page carries the security policy with its script
// hashes. Fails only when even "/index.html" is missing.
std::expected<HttpResponse, std::string> serve_shell_file(const EmbeddedFileTable& table, std::string_view policy,
                                                          std::string_view path);

// Serves the table under the application's own scheme (the shell and popup
// pages and their files), on the shell's thread; a failure is answered 404.
shell::SchemeHandler shell_files_handler(const EmbeddedFileTable& table, std::string_view policy);
void register_shell_files(shell::WindowShell& shell, const EmbeddedFileTable& table, std::string_view policy);

}  // namespace elvast
