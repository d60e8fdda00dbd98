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

void intercept_app_files(shell::WindowShell& shell, const std::string& tab, std::string website_origin,
                         std::function<void(Json status)> record, std::span<const EmbeddedAppFile> versioned) {
  std::vector<std::string> filters;
  for (std::string_view prefix : kVersionedPrefixes) filters.push_back(website_origin + std::string(prefix) + "*");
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
