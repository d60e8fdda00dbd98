#pragma once
// The one error record of every local HTTP operation, and the builders of the
// answers the custom schemes give (every one with no-store and nosniff).
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace elvast {

struct ApiError {
  std::uint16_t status = 500;
  std::string message;  // whole sentences for the person, shown as they stand

  bool operator==(const ApiError&) const = default;
};

ApiError api_error(std::uint16_t status, std::string_view message);

// An answer of a custom-scheme request: status, headers in order, body bytes.
struct HttpResponse {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header of that name (ASCII case-insensitive), or "".
  std::string_view header(std::string_view name) const;
};

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";
inline constexpr std::string_view kHtmlContentType = "text/html; charset=utf-8";
inline constexpr std::string_view kCssContentType = "text/css; charset=utf-8";
inline constexpr std::string_view kJavaScriptContentType = "text/javascript; charset=utf-8";

// Any status outside 100..999 goes out as 500.
HttpResponse no_store_response(std::uint16_t status, std::string_view content_type, std::string body);
// Compact JSON with byte-ordered keys; a value that cannot be serialised
// (invalid UTF-8) gives 500 with a sentence instead, whatever the status.
HttpResponse json_response(std::uint16_t status, const nlohmann::json& value);
HttpResponse created_json_response(nlohmann::json value);
// The same for an answer already written as compact JSON text.
HttpResponse json_text_response(std::uint16_t status, std::string json_text);
// {"error": message} as a JSON answer with the given status.
HttpResponse json_error_response(std::uint16_t status, std::string_view message);
HttpResponse error_response(const ApiError& error);

}  // namespace elvast
