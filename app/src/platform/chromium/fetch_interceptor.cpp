/*
 * Turns a paused browser request into the request a scheme handler takes, and the handler's
 * response back into protocol parameters. The Sec-Fetch-Site value is worked out here from the
 * initiator's origin and the target address, never copied from the paused headers. That rests on
 * one normal form of an origin, against which both the site comparison and the localhost scheme
 * lookup work. The functions keep no state between calls, and an address that has no such form
 * yields an empty string instead of an error.
 */
#include "platform/chromium/fetch_interceptor.h"

#include <algorithm>
#include <cctype>

#include "core/base64.h"

namespace elvast::chromium {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char may hold for bytes above 0x7F.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

struct OriginParts {
  std::string scheme;
  std::string host;
};

std::optional<OriginParts> split_origin(std::string_view origin) {
  auto colon = origin.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  std::string host(origin.substr(colon + 3));
  if (host.starts_with('[')) {
    // An IPv6 literal has colons inside its brackets, so the cut falls after the bracket:
    // "[::1]:8080" gives "[::1]".
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return OriginParts{std::string(origin.substr(0, colon)), host};
}

// The host's last two labels; an address literal is its own site.
std::string site_of_host(std::string_view host) {
  bool numeric = std::ranges::all_of(host, [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
  if (numeric || host.starts_with('[')) return std::string(host);
  auto last = host.rfind('.');
  if (last == std::string_view::npos || last == 0) return std::string(host);
  // For "a.b.example.com" the last dot is at 11 and the one before it at 3, leaving "example.com".
  // The check above keeps last - 1 from wrapping round when the only dot comes first.
  auto before = host.rfind('.', last - 1);
  return std::string(before == std::string_view::npos ? host : host.substr(before + 1));
}

}  // namespace

std::string origin_of(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos) return {};
  std::string scheme = lower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return {};
  auto rest = url.substr(colon + 3);
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string host_port = lower(authority);
  std::string default_port = scheme == "http" ? ":80" : ":443";
  if (host_port.ends_with(default_port)) {
    host_port.resize(host_port.size() - default_port.size());
  }
  if (host_port.empty()) return {};
  return scheme + "://" + host_port;
}

std::string localhost_scheme_of(std::string_view url) {
  auto origin = origin_of(url);
  constexpr std::string_view prefix = "http://";
  constexpr std::string_view suffix = ".localhost";
  if (!origin.starts_with(prefix) || !origin.ends_with(suffix)) return {};
  auto name = std::string_view(origin).substr(prefix.size(), origin.size() - prefix.size() - suffix.size());
  // A port other than 80 is still part of the origin, so such an address has already failed the
  // suffix test; here a nested name such as "a.memory" is turned down.
  if (name.empty() || name.find('.') != std::string_view::npos) return {};
  return std::string(name);
}

std::string sec_fetch_site(std::string_view initiator_origin, std::string_view url) {
  if (initiator_origin.empty()) return "none";
  auto target = origin_of(url);
  if (target.empty() || initiator_origin == "null") return "cross-site";
  // The initiator is compared as given, so it must already be in the form origin_of returns. Ports
  // count here but not in the site comparison below.
  if (initiator_origin == target) return "same-origin";
  auto from = split_origin(initiator_origin);
  auto to = split_origin(target);
  if (from && to && from->scheme == to->scheme && site_of_host(from->host) == site_of_host(to->host)) {
    return "same-site";
  }
  return "cross-site";
}

shell::SchemeRequest scheme_request_from(const Json& paused_request, std::string_view initiator_origin) {
  shell::SchemeRequest request;
  request.method = paused_request.value("method", "GET");
  request.url = paused_request.value("url", "") + paused_request.value("urlFragment", "");
  if (auto headers = paused_request.find("headers"); headers != paused_request.end() && headers->is_object()) {
    for (const auto& [name, value] : headers->items()) {
      // The browser never shows this header at interception; a page cannot set it.
      if (lower(name) == "sec-fetch-site") continue;
      if (value.is_string()) request.headers.emplace_back(name, value.get<std::string>());
    }
  }
  // Added after the loop, so it is present even when the paused request has no headers object.
  request.headers.emplace_back("Sec-Fetch-Site", sec_fetch_site(initiator_origin, request.url));
  if (auto entries = paused_request.find("postDataEntries"); entries != paused_request.end() && entries->is_array()) {
    for (const auto& entry : *entries) {
      // Each entry is decoded by itself, since each may end in its own base64 padding.
      if (auto bytes = base64_decode(entry.value("bytes", ""))) request.body += *bytes;
    }
  } else {
    request.body = paused_request.value("postData", "");
  }
  return request;
}

// Headers go out as a list of name and value objects, so repeated names stay separate; the body is
// base64 because a JSON string cannot hold arbitrary bytes.
Json fulfill_params(std::string_view request_id, const HttpResponse& response) {
  Json headers = Json::array();
  for (const auto& [name, value] : response.headers) headers.push_back({{"name", name}, {"value", value}});
  return {{"requestId", request_id},
          {"responseCode", response.status},
          {"responseHeaders", std::move(headers)},
          {"body", base64_encode(response.body)}};
}

}  // namespace elvast::chromium
