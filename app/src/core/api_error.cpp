/*
 * Builds the answers of the local HTTP operations. Each builder ends in no_store_response, which
 * bounds the status and sets the three fixed headers; errors pass through json_error_response and
 * json_response on the way.
 */
#include "core/api_error.h"

#include "core/http_headers.h"
#include "core/json.h"

namespace elvast {
namespace {

// Joined into JSON text by hand in json_response, so it must hold no quote, backslash or control
// character.
constexpr std::string_view kUnwritableAnswer =
    "This answer holds text that is not valid UTF-8, so it could not be sent. Please report it.";

}  // namespace

ApiError api_error(std::uint16_t status, std::string_view message) {
  return ApiError{status, std::string(message)};
}

// A missing header and one with an empty value look the same to the caller.
std::string_view HttpResponse::header(std::string_view name) const {
  return find_header(headers, name).value_or(std::string_view());
}

HttpResponse no_store_response(std::uint16_t status, std::string_view content_type, std::string body) {
  HttpResponse response;
  response.status = (status >= 100 && status <= 999) ? status : 500;
  response.headers = {
      {"Content-Type", std::string(content_type)},
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
  };
  response.body = std::move(body);
  return response;
}

// dump() throws on text that is not valid UTF-8, and the given status is then dropped for 500.
HttpResponse json_response(std::uint16_t status, const Json& value) {
  try {
    return no_store_response(status, kJsonContentType, value.dump());
  } catch (const Json::exception&) {
    // An empty 200 would read as success with nothing in it; the caller's
    // promise has to fail, with a sentence the person can act on.
    return no_store_response(500, kJsonContentType, R"({"error":")" + std::string(kUnwritableAnswer) + R"("})");
  }
}

HttpResponse created_json_response(Json value) { return json_response(201, value); }

// The text is sent unchecked; the caller answers for it being valid JSON.
HttpResponse json_text_response(std::uint16_t status, std::string json_text) {
  return no_store_response(status, kJsonContentType, std::move(json_text));
}

// The message goes in as a JSON value, so quotes and line breaks are escaped. One that is not
// valid UTF-8 turns the answer into the 500 of json_response.
HttpResponse json_error_response(std::uint16_t status, std::string_view message) {
  return json_response(status, Json{{"error", std::string(message)}});
}

HttpResponse error_response(const ApiError& error) { return json_error_response(error.status, error.message); }

}  // namespace elvast
