/*
 * Decides which headers a paused request continues with, by matching its address against the
 * origins of the added headers. The request's own headers are filtered by name first and the
 * matching added ones appended after.
 */
#include "platform/chromium/paused_request_headers.h"

#include <string>

namespace elvast::chromium {

std::optional<Json> paused_request_headers(const Json& request, const std::vector<shell::OriginHeader>& added) {
  const std::string url = request.value("url", "");
  const Json sent = request.value("headers", Json::object());
  std::vector<const shell::OriginHeader*> own;
  for (const auto& header : added) {
    if (shell::is_address_at_origin(url, header.origin)) own.push_back(&header);
  }
  bool carries_their_names = false;
  for (const auto& [name, value] : sent.items()) carries_their_names |= shell::is_origin_header_name(added, name);
  // With no header for this address, a list is still built if the page used one of the names, so
  // that its value gets dropped.
  if (own.empty() && !carries_their_names) return std::nullopt;
  // The headers given replace all the request had; a redirect's next hop is
  // paused and decided again.
  Json headers = Json::array();
  for (const auto& [name, value] : sent.items()) {
    if (value.is_string() && !shell::is_origin_header_name(added, name)) headers.push_back({{"name", name}, {"value", value}});
  }
  for (const auto* header : own) headers.push_back({{"name", header->name}, {"value", header->value}});
  return headers;
}

}  // namespace elvast::chromium
