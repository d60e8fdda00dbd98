#include "devices/claude/web_fetch_use.h"

#include <array>
#include <span>

#include "core/ascii_case.h"
#include "core/percent_encoding.h"
#include "devices/claude/builtin_use.h"
#include "devices/claude/permission_policy.h"

namespace elvast {
namespace {

using Names = std::span<const std::string_view>;

// An option as the program parsed it: its name ("-o", "--output") and its
// value when it takes one.
struct Option {
  std::string name;
  std::optional<std::string> value;
  // Where the value stands when it is a word of its own.
  std::optional<std::size_t> value_word;
};

struct ParsedWords {
  std::vector<Option> options;
  std::vector<std::size_t> operands;  // indexes of the arguments
};

// Options that take a value, as getopt reads them: a short one's value is
// the rest of its cluster or the next word, a long one's the text after "="
// (when `long_equals`) or the next word.
struct OptionTable {
  Names short_with_value;  // one letter each
  Names long_with_value;
  bool long_equals;
};

// Both programs take any abbreviation of a long option that no other
// option shares ("--out" for "--output", "--conf" for "--config"). One that
// begins an option with a value is that option: were it shared with another
// option, the program would refuse it as ambiguous.
std::string canonical_long_name(std::string name, Names long_with_value) {
  if (name.size() <= 2 || is_listed(long_with_value, name)) return name;
  auto full = std::find_if(long_with_value.begin(), long_with_value.end(),
                           [&](std::string_view option) { return option.starts_with(name); });
  return full == long_with_value.end() ? name : std::string(*full);
}

ParsedWords parse_words(const std::vector<std::string>& arguments, const OptionTable& table) {
  ParsedWords parsed;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    auto with_next_value = [&](std::string name) {
      if (i + 1 >= arguments.size()) return Option{std::move(name), std::nullopt, std::nullopt};
      ++i;
      return Option{std::move(name), arguments[i], i};
    };
    if (word == "--") {
      for (std::size_t rest = i + 1; rest < arguments.size(); ++rest) parsed.operands.push_back(rest);
      break;
    }
    if (word.starts_with("--")) {
      std::size_t equals = table.long_equals ? word.find('=') : std::string::npos;
      std::string name = canonical_long_name(word.substr(0, equals), table.long_with_value);
      if (equals != std::string::npos) {
        parsed.options.push_back(Option{name, word.substr(equals + 1), std::nullopt});
      } else if (is_listed(table.long_with_value, name)) {
        parsed.options.push_back(with_next_value(name));
      } else {
        parsed.options.push_back(Option{name, std::nullopt, std::nullopt});
      }
      continue;
    }
    if (word.size() > 1 && word.starts_with('-')) {
      for (std::size_t at = 1; at < word.size(); ++at) {
        std::string name = std::string("-") + word[at];
        if (!is_listed(table.short_with_value, name)) {
          parsed.options.push_back(Option{name, std::nullopt, std::nullopt});
          continue;
        }
        if (at + 1 < word.size()) parsed.options.push_back(Option{name, word.substr(at + 1), std::nullopt});
        else parsed.options.push_back(with_next_value(name));
        break;
      }
      continue;
    }
    parsed.operands.push_back(i);
  }
  return parsed;
}

bool has_option(const ParsedWords& parsed, Names names) {
  return std::any_of(parsed.options.begin(), parsed.options.end(),
                     [&](const Option& option) { return is_listed(names, option.name); });
}

std::vector<std::string> option_values(const ParsedWords& parsed, Names names) {
  std::vector<std::string> values;
  for (const Option& option : parsed.options) {
    if (is_listed(names, option.name) && option.value) values.push_back(*option.value);
  }
  return values;
}

bool only_options_of(const ParsedWords& parsed, Names flags, Names with_value) {
  return std::all_of(parsed.options.begin(), parsed.options.end(), [&](const Option& option) {
    return option.value ? is_listed(with_value, option.name) : is_listed(flags, option.name);
  });
}

// The protocol an address names, lower case: the text before its first ":"
// when that is a protocol the programs know ("file:/etc/x" reads a file
// without any "//"), and "" when the address has none ("localhost:3000",
// which the programs fetch over http).
std::string scheme_of(std::string_view address) {
  constexpr auto kSchemes = std::to_array<std::string_view>({
      "http", "https", "ws", "wss", "file", "ftp", "ftps", "dict", "gopher", "gophers", "imap", "imaps",
      "ldap", "ldaps", "mqtt", "pop3", "pop3s", "rtmp", "rtmpe", "rtmps", "rtmpt", "rtsp", "scp", "sftp",
      "smb", "smbs", "smtp", "smtps", "telnet", "tftp"});
  std::size_t colon = address.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme = ascii_lower(address.substr(0, colon));
  if (is_listed(kSchemes, scheme)) return scheme;
  return {};
}

bool is_web_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

// The path part of an address, up to its query or fragment.
std::string_view address_path(std::string_view address) {
  std::size_t scheme = address.find("://");
  std::string_view rest = scheme == std::string_view::npos ? address : address.substr(scheme + 3);
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return {};
  rest.remove_prefix(slash);
  return rest.substr(0, rest.find_first_of("?#"));
}

// The file name a fetch saves an address under when it is not told one: the
// last part of its path.
std::string last_path_part(std::string_view address) {
  std::string_view path = address_path(address);
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The names a fetch may save an address under in `folder`: the last part as
// written and with its escapes decoded, which one program does and the
// other does not.
void add_saved_names(std::vector<std::string>& names, const std::string& folder, std::string_view address,
                     std::string_view when_empty) {
  std::string name = last_path_part(address);
  if (name.empty()) name = when_empty;
  if (name.empty()) return;
  names.push_back(folder + name);
  std::string decoded = percent_decode(name);
  if (decoded != name) names.push_back(folder + decoded);
}

// Whether curl would expand the address as a pattern ("{a,b}", "[1-9]"): an
// IPv6 host in brackets is no pattern.
bool is_url_pattern(std::string_view address) {
  std::size_t scheme = address.find("://");
  std::string_view rest = scheme == std::string_view::npos ? address : address.substr(scheme + 3);
  if (rest.starts_with('[')) rest.remove_prefix(std::min(rest.size(), rest.find(']') + 1));
  return rest.find_first_of("{}[]") != std::string_view::npos;
}

constexpr auto kCurlShortWithValue = std::to_array<std::string_view>({
    "-A", "-C", "-D", "-E", "-F", "-H", "-K", "-P", "-Q", "-T", "-U", "-X", "-Y", "-b", "-c", "-d", "-e", "-m", "-o",
    "-r", "-t", "-u", "-w", "-y", "-z"});
// curl's long options that take a value (curl reads no "--name=value").
constexpr auto kCurlLongWithValue = std::to_array<std::string_view>({
    "--abstract-unix-socket", "--alt-svc", "--aws-sigv4", "--cacert", "--capath", "--cert", "--cert-type",
    "--ciphers", "--config", "--connect-timeout", "--connect-to", "--continue-at", "--cookie", "--cookie-jar",
    "--create-file-mode", "--crlfile", "--curves", "--data", "--data-ascii", "--data-binary", "--data-raw",
    "--data-urlencode", "--delegation", "--dns-interface", "--dns-ipv4-addr", "--dns-ipv6-addr", "--dns-servers",
    "--doh-url", "--dump-header", "--egd-file", "--engine", "--etag-compare", "--etag-save", "--expect100-timeout",
    "--form", "--form-string", "--ftp-account", "--ftp-alternative-to-user", "--ftp-method", "--ftp-port",
    "--ftp-ssl-ccc-mode", "--happy-eyeballs-timeout-ms", "--header", "--hostpubmd5", "--hostpubsha256", "--hsts",
    "--interface", "--json", "--keepalive-time", "--key", "--key-type", "--krb", "--libcurl", "--limit-rate",
    "--local-port", "--login-options", "--mail-auth", "--mail-from", "--mail-rcpt", "--max-filesize", "--max-redirs",
    "--max-time", "--netrc-file", "--noproxy", "--oauth2-bearer", "--output", "--output-dir", "--parallel-max",
    "--pass", "--pinnedpubkey", "--preproxy", "--proto", "--proto-default", "--proto-redir", "--proxy",
    "--proxy-cacert", "--proxy-capath", "--proxy-cert", "--proxy-cert-type", "--proxy-ciphers", "--proxy-crlfile",
    "--proxy-header", "--proxy-key", "--proxy-key-type", "--proxy-pass", "--proxy-pinnedpubkey",
    "--proxy-service-name", "--proxy-tls13-ciphers", "--proxy-tlsauthtype", "--proxy-tlspassword", "--proxy-tlsuser",
    "--proxy-user", "--proxy1.0", "--pubkey", "--quote", "--random-file", "--range", "--rate", "--referer",
    "--request", "--request-target", "--resolve", "--retry", "--retry-delay", "--retry-max-time", "--sasl-authzid",
    "--service-name", "--socks4", "--socks4a", "--socks5", "--socks5-gssapi-service", "--socks5-hostname",
    "--speed-limit", "--speed-time", "--stderr", "--telnet-option", "--tftp-blksize", "--time-cond", "--tls-max",
    "--tls13-ciphers", "--tlsauthtype", "--tlspassword", "--tlsuser", "--trace", "--trace-ascii", "--unix-socket",
    "--upload-file", "--url", "--url-query", "--user", "--user-agent", "--write-out"});

// What a fetch of a local page may carry: showing, failing, following the
// page's redirects, sending a request of its own making and saving the
// answer where the words say.
constexpr auto kCurlPlainFlags = std::to_array<std::string_view>({
    "-s", "--silent", "-S", "--show-error", "-f", "--fail", "--fail-with-body", "--fail-early", "-i", "--include",
    "-I", "--head", "-v", "--verbose", "-L", "--location", "-k", "--insecure", "--compressed", "-N", "--no-buffer",
    "-#", "--progress-bar", "--no-progress-meter", "-G", "--get", "-O", "--remote-name", "--remote-name-all", "-g",
    "--globoff", "-0", "--http1.0", "--http1.1", "--http2", "--http2-prior-knowledge", "-q", "--disable",
    "--create-dirs", "-Z", "--parallel", "--raw", "--retry-connrefused", "--retry-all-errors", "--no-keepalive",
    "--tcp-nodelay", "-4", "--ipv4", "-6", "--ipv6", "--path-as-is", "-j", "--junk-session-cookies", "-R",
    "--remote-time", "-V", "--version", "--no-sessionid", "--styled-output", "--no-styled-output", "--no-alpn",
    "--no-npn"});
constexpr auto kCurlPlainWithValue = std::to_array<std::string_view>({
    "-X", "--request", "-H", "--header", "-d", "--data", "--data-raw", "--data-binary", "--data-urlencode",
    "--data-ascii", "--json", "-F", "--form", "--form-string", "-o", "--output", "--output-dir", "-w", "--write-out",
    "-m", "--max-time", "--connect-timeout", "--retry", "--retry-delay", "--retry-max-time", "-A", "--user-agent",
    "-e", "--referer", "-u", "--user", "-b", "--cookie", "-c", "--cookie-jar", "-D", "--dump-header", "-T",
    "--upload-file", "-r", "--range", "-C", "--continue-at", "--max-filesize", "-z", "--time-cond", "--url",
    "--limit-rate", "--expect100-timeout", "--max-redirs", "--oauth2-bearer", "--request-target", "--etag-save",
    "--etag-compare"});

FetchReading read_curl(const ProgramUse& use) {
  ParsedWords parsed = parse_words(use.arguments, OptionTable{kCurlShortWithValue, kCurlLongWithValue, false});
  FetchReading reading;
  reading.addresses = parsed.operands;
  for (const Option& option : parsed.options) {
    // A --url glued to nothing else is an address; curl reads no
    // "--url=x", so there is no other form.
    if (option.name == "--url" && option.value_word) reading.addresses.push_back(*option.value_word);
  }
  auto address_texts = [&] {
    std::vector<std::string_view> texts;
    for (std::size_t index : reading.addresses) texts.push_back(use.arguments[index]);
    return texts;
  }();
  constexpr auto kConfig = std::to_array<std::string_view>({"-K", "--config"});
  reading.reads_settings = has_option(parsed, kConfig);
  reading.plain = only_options_of(parsed, kCurlPlainFlags, kCurlPlainWithValue);
  // Newer curl writes to a file a --write-out format names.
  constexpr auto kWriteOut = std::to_array<std::string_view>({"-w", "--write-out"});
  for (const std::string& format : option_values(parsed, kWriteOut)) {
    if (format.find("%output") != std::string::npos) reading.plain = false;
  }
  constexpr auto kGlobOff = std::to_array<std::string_view>({"-g", "--globoff"});
  bool patterns = !has_option(parsed, kGlobOff) &&
                  std::any_of(address_texts.begin(), address_texts.end(), is_url_pattern);
  constexpr auto kOutput = std::to_array<std::string_view>({"-o", "--output"});
  constexpr auto kRemoteName = std::to_array<std::string_view>({"-O", "--remote-name", "--remote-name-all", "-J"});
  bool remote_names = has_option(parsed, kRemoteName);
  if (patterns) {
    for (const std::string& output : option_values(parsed, kOutput)) {
      if (output.find('#') != std::string::npos) reading.unknown_outputs.push_back(output);
    }
    if (remote_names) reading.unknown_outputs.push_back("-O");
  } else if (remote_names) {
    constexpr auto kOutputDir = std::to_array<std::string_view>({"--output-dir"});
    auto folders = option_values(parsed, kOutputDir);
    std::string prefix = folders.empty() ? std::string() : folders.back() + "/";
    for (std::string_view address : address_texts) add_saved_names(reading.derived_outputs, prefix, address, "");
  }
  constexpr auto kHeaderName = std::to_array<std::string_view>({"-J", "--remote-header-name"});
  if (has_option(parsed, kHeaderName)) reading.server_named_folder = ".";
  return reading;
}

constexpr auto kWgetShortWithValue = std::to_array<std::string_view>({
    "-e", "-o", "-a", "-i", "-B", "-t", "-O", "-T", "-w", "-Q", "-P", "-U", "-l", "-A", "-R", "-D", "-I", "-X", "-n"});
constexpr auto kWgetLongWithValue = std::to_array<std::string_view>({
    "--execute", "--output-file", "--append-output", "--report-speed", "--input-file", "--base", "--config",
    "--rejected-log", "--tries", "--retry-on-http-error", "--output-document", "--start-pos", "--progress",
    "--timeout", "--dns-timeout", "--connect-timeout", "--read-timeout", "--wait", "--waitretry", "--quota",
    "--bind-address", "--limit-rate", "--restrict-file-names", "--prefer-family", "--user", "--password",
    "--use-askpass", "--local-encoding", "--remote-encoding", "--directory-prefix", "--cut-dirs", "--http-user",
    "--http-password", "--default-page", "--header", "--compression", "--max-redirect", "--proxy-user",
    "--proxy-password", "--referer", "--user-agent", "--load-cookies", "--save-cookies", "--post-data",
    "--post-file", "--method", "--body-data", "--body-file", "--secure-protocol", "--certificate",
    "--certificate-type", "--private-key", "--private-key-type", "--ca-certificate", "--ca-directory", "--crl-file",
    "--pinnedpubkey", "--random-file", "--egd-file", "--ciphers", "--hsts-file", "--ftp-user", "--ftp-password",
    "--warc-file", "--warc-header", "--warc-max-size", "--warc-dedup", "--warc-tempdir", "--level", "--accept",
    "--reject", "--accept-regex", "--reject-regex", "--regex-type", "--domains", "--exclude-domains",
    "--follow-tags", "--ignore-tags", "--include-directories", "--exclude-directories"});
constexpr auto kWgetPlainFlags = std::to_array<std::string_view>({
    "-q", "--quiet", "-S", "--server-response", "--spider", "-v", "--verbose", "-c", "--continue",
    "--no-check-certificate", "-N", "--timestamping", "--retry-connrefused", "--content-on-error", "--no-proxy",
    "--save-headers", "--ignore-length", "-4", "-6", "--inet4-only", "--inet6-only", "--no-cache", "--no-cookies",
    "-d", "--debug", "-V", "--version", "-h", "--help", "--https-only", "--no-dns-cache", "--show-progress",
    "--auth-no-challenge", "--no-verbose", "--no-clobber", "--no-hsts", "--no-config", "--no-netrc"});
constexpr auto kWgetPlainWithValue = std::to_array<std::string_view>({
    "-O", "--output-document", "-o", "--output-file", "-a", "--append-output", "-T", "--timeout", "--dns-timeout",
    "--connect-timeout", "--read-timeout", "-t", "--tries", "--header", "--method", "--post-data", "--post-file",
    "--body-data", "--body-file", "-P", "--directory-prefix", "-U", "--user-agent", "--max-redirect",
    "--waitretry", "-w", "--wait", "--user", "--password", "--http-user", "--http-password", "--referer",
    "--progress", "--limit-rate", "--compression", "--default-page", "-n"});

FetchReading read_wget(const ProgramUse& use) {
  ParsedWords parsed = parse_words(use.arguments, OptionTable{kWgetShortWithValue, kWgetLongWithValue, true});
  FetchReading reading;
  reading.addresses = parsed.operands;
  constexpr auto kSettings = std::to_array<std::string_view>({"--config", "-e", "--execute"});
  reading.reads_settings = has_option(parsed, kSettings);
  reading.plain = only_options_of(parsed, kWgetPlainFlags, kWgetPlainWithValue);
  // "-n" takes letters that only turn things off (-nv, -nc, -nd, -nH, -np).
  for (const Option& option : parsed.options) {
    if (option.name == "-n" && option.value &&
        option.value->find_first_not_of("vcdHp") != std::string::npos) {
      reading.plain = false;
    }
  }
  constexpr auto kServerNames = std::to_array<std::string_view>({
      "-r", "--recursive", "-m", "--mirror", "-p", "--page-requisites", "-x", "--force-directories",
      "--content-disposition", "--trust-server-names", "-i", "--input-file", "-B", "--base"});
  constexpr auto kPrefix = std::to_array<std::string_view>({"-P", "--directory-prefix"});
  auto prefixes = option_values(parsed, kPrefix);
  std::string folder = prefixes.empty() ? std::string(".") : prefixes.back();
  if (has_option(parsed, kServerNames)) {
    reading.server_named_folder = folder;
    return reading;
  }
  constexpr auto kDocument = std::to_array<std::string_view>({"-O", "--output-document", "--spider"});
  if (has_option(parsed, kDocument)) return reading;
  constexpr auto kDefaultPage = std::to_array<std::string_view>({"--default-page"});
  auto pages = option_values(parsed, kDefaultPage);
  std::string default_page = pages.empty() ? std::string("index.html") : pages.back();
  for (std::size_t index : reading.addresses) {
    add_saved_names(reading.derived_outputs, folder + "/", use.arguments[index], default_page);
  }
  return reading;
}

constexpr auto kWebFetchPrograms = std::to_array<std::string_view>({"curl", "wget", "iwr", "irm",
                                                               "invoke-webrequest", "invoke-restmethod"});

}  // namespace

bool is_web_fetch_program(std::string_view name) { return is_listed(kWebFetchPrograms, name); }

std::optional<FetchReading> read_web_fetch(const ProgramUse& use) {
  if (use.name == "curl") return read_curl(use);
  if (use.name == "wget") return read_wget(use);
  if (!is_web_fetch_program(use.name)) return std::nullopt;
  // PowerShell's requests take their address as a URL word; every other
  // word is a parameter or a file.
  FetchReading reading;
  for (std::size_t i = 0; i < use.arguments.size(); ++i) {
    if (looks_like_url(use.arguments[i])) reading.addresses.push_back(i);
  }
  return reading;
}

bool is_local_address(std::string_view address) {
  std::string scheme = scheme_of(address);
  if (scheme.empty()) return is_local_url("http://" + std::string(address));
  return is_web_scheme(scheme) && is_local_url(address);
}

std::optional<std::string> file_url_path(std::string_view address) {
  if (scheme_of(address) != "file") return std::nullopt;
  std::string_view path = address.substr(5);
  if (path.starts_with("//")) {
    path.remove_prefix(2);
    std::size_t slash = std::min(path.find('/'), path.size());
    std::string_view host = path.substr(0, slash);
    // Another host's file is in none of this computer's folders.
    if (!host.empty() && !equals_ignoring_ascii_case(host, "localhost")) return "/" + std::string(path);
    path.remove_prefix(slash);
  }
  // The program reads the path with its escapes decoded ("%2e%2e" is "..").
  return percent_decode(path.substr(0, path.find_first_of("?#")));
}

}  // namespace elvast
