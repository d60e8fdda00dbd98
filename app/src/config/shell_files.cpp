/*
 * Answers requests for the shell's pages from an embedded table. The address is cut down to its
 * path, turned into a table key and looked up with fallbacks; the bytes are then unpacked and sent
 * with a content type. HTML replies also carry a security policy that lists the page's script
 * hashes. If no file is found or unpacking fails, the handler replies with a 404 in JSON.
 */
#include "config/shell_files.h"

#include <fmt/format.h>

#include "core/http_headers.h"
#include "core/percent_encoding.h"

namespace elvast {

namespace embedded {
const EmbeddedFileTable& shell_files();
}

namespace {

// The table key of a request path: decoded, without a trailing "/", with a
// leading one; the empty path is the chrome page.
std::string file_key(std::string_view path) {
  // Decoding comes first, so the slash rules apply to the decoded text. "games/" becomes "/games",
  // and both "" and "/" become "/index.html".
  std::string key = percent_decode(path);
  if (!key.empty() && key.back() == '/') key.pop_back();
  if (key.empty()) return "/index.html";
  if (key.front() != '/') key.insert(key.begin(), '/');
  return key;
}

// For "/games" the order is "/games", "/games.html", "/games/index.html", "/index.html". An
// unknown path therefore yields the chrome page, and null means that even this page is absent.
const EmbeddedFile* find_with_fallbacks(const EmbeddedFileTable& table, const std::string& key) {
  for (const auto& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (const auto* file = table.find(candidate)) return file;
  }
  return nullptr;
}

std::string_view content_type_of(std::string_view path) {
  auto dot = path.rfind('.');
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  if (extension == "html") return kHtmlContentType;
  if (extension == "js" || extension == "mjs") return kJavaScriptContentType;
  if (extension == "css") return kCssContentType;
  if (extension == "json") return kJsonContentType;
  if (extension == "png") return "image/png";
  if (extension == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The path of an address "http://host/path?query#fragment".
std::string_view url_path(std::string_view url) {
  auto scheme_end = url.find("://");
  auto path_start = url.find('/', scheme_end == std::string_view::npos ? 0 : scheme_end + 3);
  if (path_start == std::string_view::npos) return {};
  auto path = url.substr(path_start);
  return path.substr(0, path.find_first_of("?#"));
}

}  // namespace

const EmbeddedFileTable& shell_file_table() { return embedded::shell_files(); }

std::string page_security_policy(std::string_view policy, const std::vector<std::string_view>& hashes) {
  std::string out;
  bool has_script_src = false;
  auto append_directive = [&](std::string directive) {
    if (!out.empty()) out += "; ";
    out += directive;
  };
  auto with_hashes = [&](std::string directive) {
    // The source is added only when absent, so script files of the page's own origin stay allowed
    // beside the hashes.
    if (directive.find(" 'self'") == std::string::npos) directive += " 'self'";
    for (auto hash : hashes) fmt::format_to(std::back_inserter(directive), " {}", hash);
    return directive;
  };
  std::size_t start = 0;
  // The last directive sets start to one past the size, which ends the loop. An empty policy makes
  // one pass that adds nothing.
  while (start <= policy.size()) {
    auto end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    auto directive = trim_spaces(policy.substr(start, end - start));
    start = end + 1;
    if (directive.empty()) continue;
    // The space in the prefix keeps longer names such as "script-src-elem" from matching.
    bool is_script_src = directive == "script-src" || directive.starts_with("script-src ");
    has_script_src |= is_script_src;
    append_directive(is_script_src ? with_hashes(std::string(directive)) : std::string(directive));
  }
  // Without this directive browsers would fall back to default-src, which doesn't carry the
  // hashes.
  if (!has_script_src) append_directive(with_hashes("script-src"));
  return out;
}

std::expected<HttpResponse, std::string> serve_shell_file(const EmbeddedFileTable& table, std::string_view policy,
                                                          std::string_view path) {
  const EmbeddedFile* file = find_with_fallbacks(table, file_key(path));
  if (!file) return std::unexpected(std::string("The shell's page is missing from this build."));
  auto bytes = table.contents(*file);
  if (!bytes) return std::unexpected(bytes.error());
  // Type and hashes follow the file found, not the path requested: "/games" answered by
  // "/games.html" is sent as HTML with that page's hashes.
  auto type = content_type_of(file->path);
  HttpResponse response = no_store_response(200, type, std::move(*bytes));
  if (type == kHtmlContentType) {
    add_page_policy(response.headers, page_security_policy(policy, table.page_hashes(file->path)));
  }
  return response;
}

}  // namespace elvast

namespace elvast {

shell::SchemeHandler shell_files_handler(const EmbeddedFileTable& table, std::string_view policy) {
  // The handler holds a reference to the table and a view of the policy text, so both must live as
  // long as it does.
  return [&table, policy](const std::string&, shell::SchemeRequest request, shell::SchemeResponder respond) {
    auto response = serve_shell_file(table, policy, url_path(request.url));
    if (!response) return respond(json_error_response(404, response.error()));
    respond(std::move(*response));
  };
}

void register_shell_files(shell::WindowShell& shell, const EmbeddedFileTable& table, std::string_view policy) {
  shell.register_scheme(std::string(shell::kAppScheme), shell_files_handler(table, policy));
}

}  // namespace elvast
