#pragma once
// The Devices API: the route table of /elvast/api/session and the areas
// devices, host, runs and environments below /elvast/api/compute. The router
// only matches, reads the body or query a route needs, calls one handler of
// the devices or run store and wraps its value as an answer.
#include <cstdint>
#include <expected>
#include <string_view>

#include "core/api_error.h"
#include "core/http_headers.h"
#include "core/json.h"
#include "core/result.h"
#include "core/url.h"
#include "devices/http/devices_context.h"

namespace elvast::devices {

struct DevicesRequest {
  std::string_view method;
  const Url& url;          // for the query parameters
  std::string_view path;   // still percent-encoded, without query and fragment
  std::string_view body;
  const HeaderList& headers;  // for a look for changes of the overview
};

std::expected<HttpResponse, ApiError> route_devices_api(const DevicesContext& context, const DevicesRequest& request);

// 404 for an address the Devices API does not serve.
ApiError devices_not_served();
// The value as a JSON response with the status, or its error.
Result<HttpResponse, ApiError> devices_json_answer(std::expected<Json, ApiError> value, std::uint16_t status = 200);

// A whole-number query parameter: absent gives the default, a larger value is
// lowered to the maximum; anything but an optional "+" and digits is 400
// "Give <name> as a number.", a repeat 400 "Send <name> once.".
std::expected<std::uint64_t, ApiError> read_query_number(const Url& url, std::string_view name, std::uint64_t fallback,
                                                         std::uint64_t maximum);

// The three service tiles of the devices overview.
Json devices_services(const std::function<Json()>& workspace_status);

}  // namespace elvast::devices
