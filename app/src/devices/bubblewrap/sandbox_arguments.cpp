#include "devices/bubblewrap/sandbox_arguments.h"

#include <fcntl.h>

#include <system_error>

#include "devices/bubblewrap/sandbox_identity.h"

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

// The sandbox's own files: the descriptor bwrap reads each from, where it
// goes inside, its mode, and its name in the layer's etc (none: the agent).
struct OwnFile {
  int descriptor;
  const char* inside;
  const char* mode;
  const char* account_file;
};
constexpr OwnFile kOwnFiles[] = {{5, "/etc/passwd", "0444", "passwd"},
                                 {6, "/etc/group", "0444", "group"},
                                 {7, "/etc/hostname", "0444", "hostname"},
                                 {8, kGuestAgent.data(), "0555", nullptr}};

}  // namespace

std::vector<std::string> bubblewrap_arguments(const SandboxLayout& layout) {
  std::vector<std::string> arguments = {"--unshare-ipc", "--unshare-pid", "--unshare-net", "--unshare-uts",
                                        "--unshare-cgroup-try"};
  if (layout.joins_user_namespace) {
    arguments.insert(arguments.end(), {"--userns", std::to_string(kUserNamespaceDescriptor)});
  } else {
    // No user namespace can be made inside: one would hold every capability
    // over namespaces of its own, a cgroup file system mounted there
    // included, whose limit files a delegated account may write, and the
    // kernel's namespace code is where unprivileged processes have most
    // often found their way to root.
    arguments.insert(arguments.end(), {"--unshare-user", "--disable-userns"});
  }
  arguments.insert(arguments.end(),
                   {"--die-with-parent", "--new-session", "--cap-drop", "ALL", "--uid", std::to_string(kSandboxUserId),
                    "--gid", std::to_string(kSandboxUserId), "--hostname", "sandbox", "--clearenv", "--setenv", "HOME",
                    std::string(kGuestHome), "--setenv", "PATH", "/usr/local/bin:/usr/bin:/bin", "--setenv", "LANG",
                    "C.UTF-8", "--ro-bind", "/usr", "/usr"});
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
  for (const auto& file : kOwnFiles) {
    arguments.insert(arguments.end(), {"--perms", file.mode, "--ro-bind-data", std::to_string(file.descriptor), file.inside});
  }
  // The kernel's settings are read-only whoever the sandbox's user is. The
  // home, /tmp and /dev/shm are file systems of fixed sizes: writing past one
  // fails with "No space left on device" inside the sandbox alone. Nothing
  // else can be written: the root and /dev that bwrap makes are file systems
  // of half this computer's memory each, which nothing would save or count.
  arguments.insert(arguments.end(), {"--proc", "/proc", "--ro-bind", "/proc/sys", "/proc/sys", "--dev", "/dev",
                                     "--perms", "1777", "--size", std::to_string(layout.tmp_bytes), "--tmpfs", "/tmp",
                                     "--perms", "1777", "--size", std::to_string(layout.tmp_bytes), "--tmpfs",
                                     "/dev/shm", "--size", std::to_string(layout.home_bytes), "--tmpfs",
                                     std::string(kGuestHome), "--remount-ro", "/dev", "--remount-ro", "/", "--chdir",
                                     std::string(kGuestHome), std::string(kGuestAgent),
                                     std::to_string(kGuestChannelDescriptor), std::string(kGuestHome)});
  return arguments;
}

std::expected<std::vector<std::pair<int, UniqueFd>>, std::string> open_sandbox_files(const fs::path& layer,
                                                                                     const fs::path& agent) {
  std::vector<std::pair<int, UniqueFd>> files;
  for (const auto& file : kOwnFiles) {
    const fs::path path = file.account_file ? layer / "etc" / file.account_file : agent;
    UniqueFd opened(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.valid()) return std::unexpected(system_error_text(errno));
    files.emplace_back(file.descriptor, std::move(opened));
  }
  return files;
}

}  // namespace elvast::devices
