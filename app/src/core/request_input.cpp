/*
 * Turns the raw body and query of a request into checked values, or into a 400 error that the
 * caller can return as it is. Bodies go through read_json and query text through the form decoder;
 * the integer reader works on text that has already been taken from the query. Nothing here keeps
 * state, so the functions can be called in any order.
 */
#include "core/request_input.h"

#include <fmt/format.h>

#include "core/json_reader.h"
#include "core/form_urlencoded.h"
#include "core/percent_encoding.h"
#include "core/text.h"

namespace elvast {

std::expected<Json, ApiError> request_json_body(std::string_view body) {
  // Only a body of no bytes gets this default; a single space goes to the reader and is refused.
  if (body.empty()) return Json::object();
  auto value = read_json(body);
  if (!value) return std::unexpected(api_error(400, "The request body is not JSON."));
  return std::move(*value);
}

std::expected<std::optional<std::string>, ApiError> single_query_param(const Url& url, std::string_view name) {
  auto values = form_values(url.query.value_or(""), name);
  // Absence is a success holding nullopt, distinct from "name=", which yields an empty string.
  if (values.empty()) return std::nullopt;
  if (values.size() > 1) return std::unexpected(api_error(400, fmt::format("Send {} once.", name)));
  return std::move(values.front());
}

std::expected<void, ApiError> expect_empty_body(std::string_view body) {
  if (body.empty()) return {};
  auto value = read_json(body);
  if (!value) return std::unexpected(api_error(400, "The request body is not JSON."));
  // Arrays, numbers and null pass, since they carry no named fields.
  if (value->is_object() && !value->empty()) return std::unexpected(api_error(400, "This action takes no fields."));
  return {};
}

// Decoding must finish before the repair, because one character may span several escapes, as in
// "%C3%A9".
std::string percent_decode_text(std::string_view text) { return to_valid_utf8(percent_decode(text)); }

std::optional<std::string> first_query_value(const Url& url, std::string_view name) {
  return form_value(url.query.value_or(""), name);
}

std::expected<std::int64_t, ApiError> optional_query_integer(const std::optional<std::string>& text,
                                                             std::int64_t fallback, std::string_view message) {
  if (!text) return fallback;
  std::string trimmed = trim_unicode(*text);
  // A view into `trimmed`, which therefore has to stay alive and unchanged until the loop ends.
  std::string_view digits = trimmed;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::unexpected(api_error(400, message));
  // Accumulated as a negative number so that the smallest value fits too.
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(api_error(400, message));
    int digit = c - '0';
    // Tests for overflow before it happens. At -922337203685477580 a digit 8 gives the limit
    // -922337203685477580 and fits exactly; a digit 9 gives -922337203685477579, and the value is
    // below it, so it is refused.
    if (value < (INT64_MIN + digit) / 10) return std::unexpected(api_error(400, message));
    value = value * 10 - digit;
  }
  if (!negative) {
    // Without a minus sign this is 9223372036854775808, one more than the type holds, and negating
    // it would overflow.
    if (value == INT64_MIN) return std::unexpected(api_error(400, message));
    value = -value;
  }
  return value;
}

std::expected<void, ApiError> check_allowed_fields(const Json& value, std::initializer_list<std::string_view> allowed) {
  auto refused = std::unexpected(api_error(400, "Provide only the supported data fields."));
  if (!value.is_object()) return refused;
  for (const auto& [key, member] : value.items()) {
    bool known = false;
    // Only keys are compared: values are not looked at, and no allowed field is required.
    for (std::string_view name : allowed) known = known || key == name;
    if (!known) return refused;
  }
  return {};
}

}  // namespace elvast
