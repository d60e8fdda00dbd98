#include "desktop_ui/app_file_interception.h"

#include <vector>

namespace elvast {

Json app_files_status(const shell::Status& outcome, std::span<const EmbeddedAppFile> versioned) {
  if (!outcome) return Json{{"bundled", false}, {"error", outcome.error()}};
  Json paths = Json::array();
  for (const auto& file : versioned) paths.push_back(file.path);
  return Json{{"bundled", true}, {"paths", std::move(paths)}};
}

std::optional<HttpResponse> answer_app_file_request(std::span<const EmbeddedAppFile> versioned,
                                                    std::string_view website_origin,
                                                    const shell::SchemeRequest& request) {
  const EmbeddedAppFile* file = lookup_embedded_app_file(versioned, website_origin, request.url);
  if (!file) return std::nullopt;
  return no_store_response(200, file->content_type, std::string(file->body));
}

namespace {

// A filter that matches `text` as it stands.
std::string literal_filter(std::string_view text) {
  std::string filter;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '\\') filter += '\\';
    filter += c;
  }
  return filter;
}

// The request filters on the website's origin: each file of the table, bare
// and with a query. Only what the program can answer is filtered, so the
// desktop web view, which sends a filtered request to the program before it
// knows the answer, never keeps from the network a file under the versioned
// paths that the program does not carry.
std::vector<std::string> app_file_filters(std::string_view website_origin, std::span<const EmbeddedAppFile> versioned) {
  std::vector<std::string> filters;
  for (const auto& file : versioned) {
    const std::string address = literal_filter(std::string(website_origin) + std::string(file.path));
    filters.push_back(address);
    filters.push_back(address + "\\?*");
  }
  return filters;
}

}  // namespace

void intercept_app_files(shell::WindowShell& shell, const std::string& tab, std::string website_origin,
                         std::function<void(Json status)> record, std::span<const EmbeddedAppFile> versioned) {
  auto filters = app_file_filters(website_origin, versioned);
  shell.intercept_requests(
      tab, std::move(filters),
      [versioned, origin = std::move(website_origin)](const shell::SchemeRequest& request) {
        return answer_app_file_request(versioned, origin, request);
      },
      [versioned, record = std::move(record)](shell::Status outcome) {
        if (record) record(app_files_status(outcome, versioned));
      });
}

}  // namespace elvast
