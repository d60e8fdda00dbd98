#pragma once
// What a Devices tab gets on the `devices` scheme: its page, the Compute
// application's files and everything else from the Devices API. Always an
// answer; failures become JSON error answers.
#include <string_view>

#include "core/api_error.h"
#include "core/http_headers.h"
#include "devices/http/devices_context.h"

namespace elvast::devices {

struct DevicesWindowRequest {
  std::string_view method;
  std::string_view uri;
  std::string_view body;
  HeaderList headers = {};
};

HttpResponse serve_devices_request(const DevicesContext& context, const DevicesWindowRequest& request);

// The page of a Devices tab, whole.
std::string_view devices_index_page();

}  // namespace elvast::devices
