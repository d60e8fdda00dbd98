#include "core/request_input.h"

#include <fmt/format.h>

#include "core/json_reader.h"
#include "core/list_steps.h"

namespace elvast {

std::expected<Json, ApiError> request_json_body(std::string_view body) {
  if (body.empty()) return Json::object();
  auto value = read_json(body);
  if (!value) return std::unexpected(api_error(400, "The request body is not JSON."));
  return std::move(*value);
}

std::expected<std::optional<std::string>, ApiError> single_query_param(const Url& url, std::string_view name) {
  auto values = query_param_values(url.query.value_or(""), name);
  if (values.empty()) return std::nullopt;
  if (values.size() > 1) return std::unexpected(api_error(400, fmt::format("Send {} once.", name)));
  return std::move(values.front());
}

}  // namespace elvast
