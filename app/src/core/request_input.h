#pragma once
// Reading what a request of a local application carries: its JSON body and
// its query parameters, with the refusals every local handler shares.
#include <cstdint>
#include <expected>
#include <initializer_list>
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

// For actions that take no fields: an empty body, or any JSON value but an
// object with members (400 "This action takes no fields."); a body that is
// not JSON is 400 "The request body is not JSON.".
std::expected<void, ApiError> expect_empty_body(std::string_view body);

// A path piece or other URL part with every "%XX" decoded in one pass ("+"
// stays); bytes that are then not UTF-8 become U+FFFD.
std::string percent_decode_text(std::string_view text);

// The decoded value of the first query pair of that name; repeats are no error.
std::optional<std::string> first_query_value(const Url& url, std::string_view name);

// A query number: absent gives `fallback`; otherwise the text, trimmed of
// Unicode white space, must be a signed 64-bit decimal with an optional sign,
// else 400 with `message`.
std::expected<std::int64_t, ApiError> optional_query_integer(const std::optional<std::string>& text,
                                                             std::int64_t fallback, std::string_view message);

// Nothing when the value is an object whose keys are all in `allowed`;
// otherwise 400 "Provide only the supported data fields.".
std::expected<void, ApiError> check_allowed_fields(const Json& value, std::initializer_list<std::string_view> allowed);

}  // namespace elvast
