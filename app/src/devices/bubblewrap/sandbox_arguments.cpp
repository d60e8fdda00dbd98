#include "devices/bubblewrap/sandbox_arguments.h"

#include <system_error>

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;

// What a sandbox sees of this computer's /etc: what programs need to load
// libraries, find certificates and name the time zone, and nothing about the
// computer's accounts or secrets (its own passwd and group are the sandbox's).
constexpr const char* kSharedEtc[] = {"alternatives", "ld.so.cache", "ld.so.conf", "ld.so.conf.d", "ssl",
                                      "ca-certificates", "localtime", "nsswitch.conf", "bash.bashrc", "profile",
                                      "inputrc", "terminfo", "mime.types", "os-release"};
// The root folders a merged /usr makes into links; otherwise bound read-only.
constexpr const char* kRootLinks[] = {"bin", "sbin", "lib", "lib32", "lib64", "libx32"};

}  // namespace

std::vector<std::string> bubblewrap_arguments(const SandboxLayout& layout) {
  std::vector<std::string> arguments = {
      "--unshare-all", "--die-with-parent", "--new-session", "--cap-drop", "ALL", "--uid", "1000", "--gid", "1000",
      "--hostname", "sandbox", "--clearenv", "--setenv", "HOME", std::string(kGuestHome), "--setenv", "PATH",
      "/usr/local/bin:/usr/bin:/bin", "--setenv", "LANG", "C.UTF-8", "--ro-bind", "/usr", "/usr"};
  for (const char* name : kRootLinks) {
    const fs::path host = fs::path("/") / name;
    std::error_code error;
    if (fs::is_symlink(host, error)) {
      arguments.insert(arguments.end(), {"--symlink", fs::read_symlink(host, error).string(), host.string()});
    } else if (fs::is_directory(host, error)) {
      arguments.insert(arguments.end(), {"--ro-bind", host.string(), host.string()});
    }
  }
  for (const char* name : kSharedEtc) {
    const std::string path = "/etc/" + std::string(name);
    arguments.insert(arguments.end(), {"--ro-bind-try", path, path});
  }
  for (const char* name : {"passwd", "group", "hostname"}) {
    arguments.insert(arguments.end(), {"--ro-bind", (layout.layer / "etc" / name).string(), "/etc/" + std::string(name)});
  }
  // The home and /tmp are file systems of fixed sizes: writing past one fails
  // with "No space left on device" inside the sandbox alone.
  arguments.insert(arguments.end(), {"--proc", "/proc", "--dev", "/dev", "--perms", "1777", "--size",
                                     std::to_string(layout.tmp_bytes), "--tmpfs", "/tmp", "--size",
                                     std::to_string(layout.home_bytes), "--tmpfs", std::string(kGuestHome),
                                     "--ro-bind", layout.agent.string(), std::string(kGuestAgent), "--chdir",
                                     std::string(kGuestHome), std::string(kGuestAgent),
                                     std::to_string(kGuestChannelDescriptor), std::string(kGuestHome)});
  return arguments;
}

}  // namespace elvast::devices
