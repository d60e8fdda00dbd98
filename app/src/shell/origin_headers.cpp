#include "shell/origin_headers.h"

namespace elvast::shell {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool is_address_at_origin(std::string_view url, std::string_view origin) {
  if (origin.empty() || !url.starts_with(origin)) return false;
  if (url.size() == origin.size()) return true;
  const char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

bool is_origin_header_name(const std::vector<OriginHeader>& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (same_name(header.name, name)) return true;
  }
  return false;
}

}  // namespace elvast::shell
