#include "shell/request_site.h"

#include <algorithm>
#include <cctype>

namespace elvast::shell {

std::string address_origin(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return {};
  auto rest = url.substr(colon + 3);
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return {};
  std::string origin = std::string(url.substr(0, colon)) + "://" + std::string(authority);
  std::ranges::transform(origin, origin.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return origin;
}

std::string scheme_request_site(std::string_view origin_header, std::string_view referer, std::string_view view_page,
                                std::string_view request_url) {
  const auto target = address_origin(request_url);
  auto compare = [&](const std::string& from) { return !target.empty() && from == target ? "same-origin" : "cross-site"; };
  if (!origin_header.empty()) return compare(std::string(origin_header));
  if (!referer.empty()) return compare(address_origin(referer));
  if (view_page.empty() || view_page == "about:blank") return "none";
  return compare(address_origin(view_page));
}

}  // namespace elvast::shell
