#include "devices/host/child_environment.h"

#include <algorithm>
#include <string_view>

namespace elvast {
namespace {

// Where the person's programs, folders, language, tool chains, proxies and
// certificates are: what a command-line tool needs to find its own sign-in
// and reach its service, and no more. The names shared with other systems stay
// on the list (a tool may read them anywhere); the Linux ones beside them are
// where this system keeps the same facts. Names are compared exactly, as Linux
// does: `path` is not `PATH`, and a look-alike name is not let through.
constexpr std::string_view kAllowed[] = {
    "SystemRoot", "SystemDrive", "windir", "PATH", "PATHEXT", "TEMP", "TMP", "USERPROFILE", "APPDATA",
    "LOCALAPPDATA", "HOMEDRIVE", "HOMEPATH", "USERNAME", "USERDOMAIN", "COMPUTERNAME", "ProgramFiles",
    "ProgramFiles(x86)", "ProgramW6432", "ProgramData", "CommonProgramFiles", "CommonProgramFiles(x86)",
    "CommonProgramW6432", "PUBLIC", "ALLUSERSPROFILE", "ComSpec", "OS", "NUMBER_OF_PROCESSORS",
    "PROCESSOR_ARCHITECTURE", "PROCESSOR_IDENTIFIER", "PROCESSOR_LEVEL", "PROCESSOR_REVISION", "DriverData",
    "SESSIONNAME", "LOGONSERVER", "HOME", "LANG", "TZ", "CARGO_HOME", "RUSTUP_HOME", "JAVA_HOME", "DOTNET_ROOT",
    "NVM_HOME", "NVM_SYMLINK", "PYTHONUTF8",
    // The same facts as this system keeps them.
    "USER", "LOGNAME", "SHELL", "TMPDIR", "LANGUAGE", "LC_ALL", "LC_COLLATE", "LC_CTYPE", "LC_MESSAGES",
    "LC_MONETARY", "LC_NUMERIC", "LC_TIME", "COLORTERM", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
    "XDG_RUNTIME_DIR", "NVM_DIR", "NVM_BIN", "NVM_INC",
    // Proxies and certificates, without which a tool cannot reach its service.
    "ALL_PROXY", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "NODE_EXTRA_CA_CERTS", "SSL_CERT_DIR", "SSL_CERT_FILE"};

bool is_allowed(std::string_view name) {
  return std::find(std::begin(kAllowed), std::end(kAllowed), name) != std::end(kAllowed);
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

std::string environment_value(const EnvironmentPairs& environment, std::string_view name) {
  std::string value;
  for (const auto& [key, text] : environment) {
    if (key == name) value = text;
  }
  return value;
}

}  // namespace elvast
