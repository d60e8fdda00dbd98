/*
 * Turns raw request text into checked values: the body into JSON, the query into known keys and
 * counts. Refusals travel back as an ApiError inside the expected result, while the id checks only
 * answer yes or no and look at shape, not at whether the id exists.
 */
#include "corvana/api/requests/corvana_requests.h"

#include <algorithm>
#include <limits>

#include "core/form_urlencoded.h"
#include "core/json_reader.h"

namespace elvast::corvana {
namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_json_content_type(std::string_view type) {
  const bool visible = std::all_of(type.begin(), type.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '\t' || (byte >= 32 && byte <= 126);
  });
  return visible && type.size() >= 16 && type.starts_with("application/json");
}

}  // namespace

std::expected<Json, ApiError> read_corvana_json_body(const shell::SchemeRequest& request) {
  // The type is tested before size and syntax, so a wrong type gives 415 even when the body is
  // also too large or broken.
  if (!is_json_content_type(request.header("Content-Type"))) {
    return std::unexpected(api_error(415, "Send changes as JSON from the Corvana page."));
  }
  if (request.body.size() > kMaxCorvanaBodyBytes) return std::unexpected(api_error(413, "That request is too large."));
  if (request.body.empty()) return Json::object();
  auto value = read_json(request.body);
  if (!value) return std::unexpected(api_error(400, "The request body is not JSON."));
  return std::move(*value);
}

std::expected<void, ApiError> check_query_keys(const Url& url, std::initializer_list<std::string_view> allowed) {
  for (const auto& [key, value] : parse_form_urlencoded(url.query.value_or(""))) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      return std::unexpected(api_error(400, "Use the supported parameters."));
    }
  }
  return {};
}

std::expected<std::uint64_t, ApiError> parse_query_count(std::string_view text, std::string_view key) {
  if (text.starts_with('+')) text.remove_prefix(1);
  const auto refused = [&] { return std::unexpected(api_error(400, "Give " + std::string(key) + " as a number.")); };
  if (text.empty()) return refused();
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return refused();
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic wraps silently. With value at
    // 1844674407370955161, a digit 5 gives a bound of exactly that and passes; a digit 6 gives a
    // bound one lower and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return refused();
    value = value * 10 + digit;
  }
  return value;
}

bool is_id_shaped(std::string_view text) {
  return text.size() == 36 && std::all_of(text.begin(), text.end(), [](char c) { return c == '-' || is_hex_digit(c); });
}

bool is_commit_id(std::string_view text) {
  return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace elvast::corvana
