#pragma once
// URLs as web browsers read them (the WHATWG URL standard): the special
// schemes http, https, ws, wss, ftp and file with their host rules (IDNA,
// IPv4 in every numeric form browsers accept, IPv6), default ports, path
// percent-encoding and dot segments; other schemes with opaque hosts and
// opaque paths. `href()` is the one serialisation every caller compares.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace elvast {

struct Url {
  std::string scheme;                // lower case, without the ":"
  std::string username;              // percent-encoded
  std::string password;              // percent-encoded
  std::optional<std::string> host;   // serialised: domain, dotted IPv4, "[v6]", opaque host or ""
  std::optional<std::uint16_t> port; // none for no port and for the scheme's default port
  std::vector<std::string> path;     // segments, when the path is not opaque
  std::optional<std::string> opaque_path;  // "javascript:alert(1)" holds "alert(1)"
  std::optional<std::string> query;  // without the "?"
  std::optional<std::string> fragment;  // without the "#"

  bool is_special() const;
  bool has_credentials() const { return !username.empty() || !password.empty(); }

  std::string href() const;
  // "scheme://host[:port]" for http(s), ws(s) and ftp; the inner URL's origin
  // for blob: URLs of http(s); "null" for everything else.
  std::string origin() const;

  // The parts as a browser's URL object names them.
  std::string protocol() const { return scheme + ":"; }
  std::string host_and_port() const;  // "host" or "host:port"
  std::string hostname() const { return host.value_or(""); }
  std::string port_text() const { return port ? std::to_string(*port) : ""; }
  std::string pathname() const;
  std::string search() const;  // "" or "?query"
  std::string hash() const;    // "" or "#fragment"

  bool operator==(const Url&) const = default;
};

// Parses an address, relative to `base` when given. None when the text is not
// a URL (it must also be valid UTF-8).
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The default port of a special scheme, none for the others.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace elvast
