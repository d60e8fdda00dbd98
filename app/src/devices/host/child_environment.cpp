#include "devices/host/child_environment.h"

#include <algorithm>
#include <string_view>

#include "core/ascii_case.h"

namespace elvast {
namespace {

// Where the person's programs, folders, language, proxies and certificates
// are: what a command-line tool needs to find its own sign-in and reach its
// service, and no more.
constexpr std::string_view kAllowed[] = {
    "ALL_PROXY",       "APPDATA",        "COLORTERM",        "ComSpec",          "HOME",
    "HOMEDRIVE",       "HOMEPATH",       "HTTP_PROXY",       "HTTPS_PROXY",      "LANG",
    "LANGUAGE",        "LC_ALL",         "LC_COLLATE",       "LC_CTYPE",         "LC_MESSAGES",
    "LC_MONETARY",     "LC_NUMERIC",     "LC_TIME",          "LOCALAPPDATA",     "LOGNAME",
    "NODE_EXTRA_CA_CERTS", "NO_PROXY",   "NUMBER_OF_PROCESSORS", "OS",           "PATH",
    "PATHEXT",         "ProgramData",    "ProgramFiles",     "SHELL",            "SSL_CERT_DIR",
    "SSL_CERT_FILE",   "SystemDrive",    "SystemRoot",       "TEMP",             "TMP",
    "TMPDIR",          "TZ",             "USER",             "USERNAME",         "USERPROFILE",
    "XDG_CACHE_HOME",  "XDG_CONFIG_HOME", "XDG_DATA_HOME",   "XDG_RUNTIME_DIR"};

bool is_allowed(std::string_view name) {
  return std::any_of(std::begin(kAllowed), std::end(kAllowed),
                     [&](std::string_view allowed) { return equals_ignoring_ascii_case(allowed, name); });
}

}  // namespace

EnvironmentPairs allowed_child_environment(char** environment) {
  EnvironmentPairs pairs;
  for (char** entry = environment; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    auto name = text.substr(0, equals);
    if (is_allowed(name)) pairs.emplace_back(std::string(name), std::string(text.substr(equals + 1)));
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

}  // namespace elvast
