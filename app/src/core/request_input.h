#pragma once
// Reading what a request of a local application carries: its JSON body and
// its query parameters, with the refusals every local handler shares.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "core/url.h"

namespace elvast {

// The body as JSON: an empty body is an empty object; anything that does not
// read as one JSON value is 400 "The request body is not JSON.".
std::expected<Json, ApiError> request_json_body(std::string_view body);

// None when the query has no parameter of that name, its decoded value when
// it is given once, 400 "Send <name> once." when it is given more often.
std::expected<std::optional<std::string>, ApiError> single_query_param(const Url& url, std::string_view name);

}  // namespace elvast
