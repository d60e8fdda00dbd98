#pragma once
// Headers that the program's web views add to their requests by where the
// request goes: each is sent to its own origin and to nowhere else, whatever
// page sent the request. Used by the engines' layers in the program and in
// the desktop web view's web processes alike, so it depends on nothing else.
#include <string>
#include <string_view>
#include <vector>

namespace elvast::shell {

struct OriginHeader {
  std::string origin;  // "scheme://host:port", as a request's address begins
  std::string name;
  std::string value;
};

// Whether `url` is an address at `origin`: the origin, then the end or one
// of '/', '?' and '#'. "http://127.0.0.1:4100" holds "http://127.0.0.1:4100/x"
// but not "http://127.0.0.1:41000/" nor "http://127.0.0.1:4100@elsewhere/".
bool is_address_at_origin(std::string_view url, std::string_view origin);

// Whether `name` is one of the headers' names (in any ASCII case): a request
// that carries one goes on without it unless the header was given for where
// it goes.
bool is_origin_header_name(const std::vector<OriginHeader>& headers, std::string_view name);

}  // namespace elvast::shell
